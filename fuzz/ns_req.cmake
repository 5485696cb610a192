zonod_fuzzer(ns_req LIBS zonod_answer zonod_net zonod_resolve)
