zonod_fuzzer(corvik_text LIBS corvik_engine)
