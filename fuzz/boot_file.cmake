zonod_fuzzer(boot_file LIBS zonod_boot)
