listen-on 127.0.0.1 ::1 [::1]:5300 192.0.2.1@53 bad 2001:db8::1@0
xfrnets 2001:db8::/32 10.0.0.0 fe80::/129 ::1
bogusns 2001:db8:bad::/48
sortlist 2001:db8::/32
secondary v6.test 2001:db8::53 192.0.2.53 ::ffff:192.0.2.1 v6.bak
stub s.test fd00::1 s.bak
