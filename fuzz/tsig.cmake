zonod_fuzzer(tsig LIBS resolver)
