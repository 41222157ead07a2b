# Shell helpers of the test bed; sourced by the scripts that start real servers.

# Prints a TCP port on 127.0.0.1 that is free now.
free_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

# Waits until 127.0.0.1:$1 accepts TCP connections, for at most $2 seconds.
wait_for_port() {
  local port=$1 limit=${2:-20} i=0
  while ! python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$port),0.5)" 2>/dev/null; do
    i=$((i + 1))
    [ $i -ge $((limit * 10)) ] && return 1
    sleep 0.1
  done
}
