forwarders 127.0.0.2 127.0.0.3 x
limit transfers-in 2k
options query-log
check-names primary warn
xfrnets 127.0.0.0&255.0.0.0 10.1.2.3
bogusns 127.0.0.9
sortlist 127.0.0.0
slave
max-fetch 3
include ZONOD.BOOT
