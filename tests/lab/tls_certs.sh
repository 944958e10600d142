# Certificates for the lab's TLS tests, made at each run by openssl (nothing
# secret is committed). Sourced:
#
#   make_certs DIR    a CA (ca.crt, ca.key), the server's certificate from it
#                     for 127.0.0.1 and localhost (tls.crt, tls.key) and a
#                     client's (client.crt, client.key); openssl's words in
#                     DIR/openssl.log; status 0 when all were made
make_certs() {
    mkdir -p "$1"
    (
        cd "$1" || exit 1
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj "/CN=lab CA" &&
            openssl req -newkey rsa:2048 -nodes -keyout tls.key -out tls.csr -subj "/CN=localhost" &&
            printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >tls.ext &&
            openssl x509 -req -in tls.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out tls.crt -days 2 -extfile tls.ext &&
            openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj "/CN=prometheus" &&
            printf 'extendedKeyUsage=clientAuth\n' >client.ext &&
            openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out client.crt -days 2 -extfile client.ext
    ) >"$1/openssl.log" 2>&1
}
