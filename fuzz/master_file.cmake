zonod_fuzzer(master_file LIBS zonod_load)
