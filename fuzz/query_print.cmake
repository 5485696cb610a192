zonod_fuzzer(query_print LIBS resolver)
