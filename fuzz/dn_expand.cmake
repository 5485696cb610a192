zonod_fuzzer(dn_expand LIBS resolver)
