zonod_fuzzer(ns_req LIBS zonod_srv)
