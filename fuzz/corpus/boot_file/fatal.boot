options nope
primary fuzz.test db.zone
