zonod_fuzzer(rdata LIBS zonod_db)
