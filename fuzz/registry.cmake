zonod_fuzzer(registry LIBS compat)
