#!/bin/bash
# make-pki.sh DIR NAME...: a throw-away test CA, one server certificate for the NAMEs (and
# *.talvo.test), the system CA bundle plus the test CA, and a hosts file naming the NAMEs.
# EC keys: an RSA pair costs a good part of a second, a P-256 pair a few milliseconds.
set -eu
dir=$1; shift
mkdir -p "$dir"; cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.crt -days 7 -subj "/CN=talvo e2e test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
san="DNS:*.talvo.test"
for n in "$@"; do san+=",DNS:$n"; done
openssl req -x509 "${ec[@]}" -keyout server.key -out server.crt -days 7 -subj "/CN=$1" \
  -CA ca.crt -CAkey ca.key \
  -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=serverAuth" -addext "subjectAltName=$san" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt ca.crt > ca-bundle.crt
{
  echo "127.0.0.1 localhost"
  echo "127.0.0.1 $*"
  echo "::1 localhost ip6-localhost ip6-loopback"
} > hosts
