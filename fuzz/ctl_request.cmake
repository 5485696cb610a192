zonod_fuzzer(ctl_request LIBS zonod_ctl)
