zonod_fuzzer(corvik_started LIBS corvik_engine)
