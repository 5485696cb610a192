zonod_fuzzer(pellor_listing LIBS pellor)
