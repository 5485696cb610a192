zonod_fuzzer(netaddr LIBS resolver)
