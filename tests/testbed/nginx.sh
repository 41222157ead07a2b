#!/usr/bin/env bash
# Starts or stops a private nginx and tinyproxy for the HTTP tests:
#   nginx.sh start <dir>   makes <dir>, a test CA and server certificate, the
#                          documents, and runs nginx (plain, TLS, TLS 1.3
#                          only; WebDAV PUT, redirects, cacheable
#                          documents) and tinyproxy
#                          (Basic proxy authentication) on free loopback ports;
#   nginx.sh stop <dir>    stops both.
# The tests read <dir>/http.env (KEY=VALUE lines).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

stop_all() {
  stop_pid "$dir/nginx.pid"
  stop_pid "$dir/tinyproxy.pid"
}
start_or_stop stop_all "$@"

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
stop_all
rm -rf "$dir/www" "$dir/temp" "$dir/logs"
mkdir -p "$dir/www/docs" "$dir/www/dav" "$dir/www/fresh" "$dir/www/stale" "$dir/temp" "$dir/logs"
"$here/testca.sh" "$dir/certs" localhost

printf 'first document\n' > "$dir/www/docs/a.txt"
printf 'second document, a little longer\n' > "$dir/www/docs/b.txt"
printf 'hello\n' > "$dir/www/small.txt"
printf 'fresh for an hour\n' > "$dir/www/fresh/doc.txt"
printf 'stale at once\n' > "$dir/www/stale/doc.txt"
# Larger than the TLS adapter reads at once, so that its deferred read
# notifications must be delivered for the download to finish.
head -c 1048576 /dev/urandom > "$dir/www/big.bin"

port=$(free_port)
tls_port=$(free_port)
while [ "$tls_port" = "$port" ]; do tls_port=$(free_port); done
tls13_port=$(free_port)
while [ "$tls13_port" = "$port" ] || [ "$tls13_port" = "$tls_port" ]; do tls13_port=$(free_port); done

cat > "$dir/nginx.conf" <<CONF
# Private nginx of the test bed; made by tests/testbed/nginx.sh.
daemon off;
master_process on;
worker_processes 1;
user root root;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 256; }
http {
  access_log $dir/logs/access.log;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  types { text/plain txt; application/octet-stream bin; text/xml xml; }
  default_type application/octet-stream;
  keepalive_requests 10000;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:$port;
    listen 127.0.0.1:$tls_port ssl;
    server_name localhost;
    ssl_certificate $dir/certs/server.pem;
    ssl_certificate_key $dir/certs/server.key;
    root $dir/www;
    location /dav/ {
      dav_methods PUT DELETE;
      create_full_put_path on;
      dav_access user:rw group:r all:r;
    }
    location /fresh/ { expires 1h; }
    location /stale/ { add_header Cache-Control "max-age=0"; }
    location = /r301 { return 301 /r302; }
    location = /r302 { return 302 /r303; }
    location = /r303 { return 303 /docs/a.txt; }
    location = /loop { return 302 /loop; }
    # Redirects that leave the first server: to another host name, to
    # plain text (from the TLS port), and to a bare host with a query.
    location = /to-localhost { return 307 http://localhost:$port/docs/a.txt; }
    location = /to-plain { return 302 http://127.0.0.1:$port/docs/a.txt; }
    location = /to-query { return 302 http://localhost:$port?x=1; }
    location = / { return 200 "root\n"; }
  }
  # TLS 1.3 only, with session tickets after the handshake (the port test).
  server {
    listen 127.0.0.1:$tls13_port ssl;
    server_name localhost;
    ssl_protocols TLSv1.3;
    ssl_session_tickets on;
    ssl_certificate $dir/certs/server.pem;
    ssl_certificate_key $dir/certs/server.key;
    root $dir/www;
    location = / { return 200 "root\n"; }
  }
}
CONF

nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" >"$dir/nginx.out" 2>&1 &
{ wait_for_port "$port" 20 && wait_for_port "$tls_port" 20 && wait_for_port "$tls13_port" 20; } ||
  start_failed nginx stop_all "$dir/logs/error.log" "$dir/nginx.out"

start_tinyproxy "PidFile \"$dir/tinyproxy.pid\"" "LogFile \"$dir/logs/tinyproxy.log\"" \
  "LogLevel Info" "MaxClients 20" "ConnectPort $tls_port" ||
  start_failed tinyproxy stop_all "$dir/tinyproxy.out"

cat > "$dir/http.env" <<ENV
NGINX_HOST=127.0.0.1
NGINX_PORT=$port
NGINX_TLS_PORT=$tls_port
NGINX_TLS13_PORT=$tls13_port
NGINX_TLS_NAME=localhost
NGINX_CA_FILE=$dir/certs/ca.pem
NGINX_ROOT=$dir/www
PROXY_PORT=$proxy_port
PROXY_USER=$proxy_user
PROXY_PASSWORD=$proxy_pass
ENV
chmod 600 "$dir/http.env"
echo "nginx on 127.0.0.1:$port and :$tls_port (TLS), tinyproxy on :$proxy_port ($dir)"
