secondary ll.test fe80::1 fd00::1 fe80::2%eth0 ll.bak
forwarders fe80::9 [fe80::9%lo] fd00::99
listen-on 127.0.0.1 fe80::1%lo
listen-on [fe80::1%eth0]:53 fe80::2 2001:db8::1%x
