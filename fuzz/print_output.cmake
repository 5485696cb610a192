zonod_fuzzer(print_output LIBS xfer_agent)
