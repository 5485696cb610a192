zonod_fuzzer(ixfr_answer LIBS xfer_agent)
