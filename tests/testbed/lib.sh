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

# True while process $1 runs (a zombie waiting for its reaper counts as gone).
running() {
  kill -0 "$1" 2>/dev/null || return 1
  [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != "Z" ]
}

# Stops the process whose id is in file $1 (TERM, then KILL after 5 s) and
# removes the file; nothing happens when the file is missing.
stop_pid() {
  local pidfile=$1
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  if [ -n "$pid" ] && running "$pid"; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      running "$pid" || break
      sleep 0.1
    done
    running "$pid" && kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}
