zonod_fuzzer(tcp_framing LIBS zonod_net)
