zonod_fuzzer(pellor_answer LIBS pellor)
