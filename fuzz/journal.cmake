zonod_fuzzer(journal LIBS zonod_journal)
