; Boot file of the example configuration.
;
; scripts/run-example copies this folder into the server's Windows
; directory (windir) and starts the server there; "directory %windir%"
; makes the zone file names below relative to that folder wherever the
; server is started from.  Every address in these zones is a loopback
; address (127.0.0.0/8).
directory %windir%

; The zones this server is the primary master for.
primary  example.test           db.example
primary  child.example.test     db.child
primary  0.0.127.in-addr.arpa   db.127.0.0

; No root hints: the example answers only for its own zones.  A server
; that resolves names on the Internet would add a line such as
;   cache . root.hints
; with a root-hints file (see deploy/root.hints, which this example
; does not load).

; Only loopback clients may fetch whole zones.
xfrnets 127.0.0.0&255.0.0.0
