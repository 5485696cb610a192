zonod_fuzzer(rdata_text LIBS resolver)
