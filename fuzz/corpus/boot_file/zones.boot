directory .
primary fuzz.test. db.zone
primary/HS hs.test db.zone
secondary sec.test 127.0.0.1 127.0.0.2 db.zone
stub sub.fuzz.test 127.0.0.3
cache . db.zone
