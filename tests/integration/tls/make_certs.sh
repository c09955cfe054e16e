#!/bin/sh
# Makes the certificates of the TLS tests in DIR with openssl: a test CA and,
# for the names in SAN (e.g. "DNS:pop.velk.test,IP:127.0.0.1"), a server
# certificate it signed (good), one signed by a CA nobody trusts (unknown),
# a self-signed one (selfsigned), one that has expired (expired), one for
# another name (wrongname), one naming the first SAN's host only in its
# subject's CN, with no subjectAltName (cnonly), and one with more names than
# a message holds (manynames). Each NAME.crt has NAME.key.
# Usage: make_certs.sh DIR SAN
set -eu
dir=$1 san=$2
cd "$dir"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1.key" 2>/dev/null; }
ca() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -out "$1.crt" -days 30 -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
# server NAME CA SAN [CN]: no subjectAltName at all when SAN is empty
server() {
    key "$1"
    openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=${4:-velk test server}"
    { [ -z "$3" ] || printf 'subjectAltName=%s\n' "$3"
      printf 'extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n'; } > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial \
        -out "$1.crt" -days 2 -extfile "$1.ext" 2>/dev/null
}
# expired NAME CA SAN: valid for two days in 2020 only. openssl ca takes
# the dates as given (no faketime: its wrapper's shared memory, named by
# process id, can be left behind by a killed process and clash later).
expired() {
    key "$1"
    openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=velk test server"
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$3" > "$1.ext"
    : > "$1.index"
    echo 01 > "$1.serial"
    printf '[ca]\ndefault_ca = test\n[test]\ndatabase = %s.index\nnew_certs_dir = .\nserial = %s.serial\ndefault_md = sha256\npolicy = any\n[any]\ncommonName = supplied\n' \
        "$1" "$1" > "$1.cnf"
    openssl ca -batch -notext -config "$1.cnf" -cert "$2.crt" -keyfile "$2.key" -in "$1.csr" -out "$1.crt" \
        -startdate 20200101000000Z -enddate 20200103000000Z -extfile "$1.ext" 2>/dev/null
}
ca ca "velk test CA"
ca otherca "velk other CA"
server good ca "$san"
server unknown otherca "$san"
server wrongname ca "DNS:other.velk.test,IP:192.0.2.1"
first=${san%%,*}
server cnonly ca "" "${first#DNS:}"
many=
for i in 1 2 3 4 5 6 7 8 9 10 11 12; do many="${many}DNS:mail-server-number-$i.velk.test,"; done
server manynames ca "${many}IP:192.0.2.1"
expired expired ca "$san"
key selfsigned
openssl req -x509 -new -key selfsigned.key -out selfsigned.crt -days 2 -subj "/CN=velk self-signed" \
    -addext "subjectAltName=$san"
# The test CA alone in a hashed folder, as SSL_CERT_DIR names one.
mkdir -p cadir
cp ca.crt cadir/
openssl rehash cadir 2>/dev/null || c_rehash cadir >/dev/null
