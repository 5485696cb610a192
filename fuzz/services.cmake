zonod_fuzzer(services LIBS compat)
