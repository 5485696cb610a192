zonod_fuzzer(tsig_key LIBS resolver)
