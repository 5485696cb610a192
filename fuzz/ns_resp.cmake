zonod_fuzzer(ns_resp LIBS zonod_resolve zonod_maint)
