zonod_fuzzer(resconf LIBS resolver)
