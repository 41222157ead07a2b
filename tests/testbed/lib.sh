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

# Waits until $3 (default 127.0.0.1) port $1 accepts TCP connections, for at
# most $2 seconds.
wait_for_port() {
  local port=$1 limit=${2:-20} host=${3:-127.0.0.1} i=0
  while ! python3 -c "import socket,sys; socket.create_connection(('$host',$port),0.5)" 2>/dev/null; do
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

# Reads the command line "start|stop <dir>" of a script that runs servers
# into $cmd and $dir; for "stop" runs the stop command $1 and ends the script.
start_or_stop() {
  local stop=$1 usage="usage: ${0##*/} start|stop <dir>"
  shift
  cmd=${1:-}
  dir=${2:-}
  if [ -z "$dir" ] || { [ "$cmd" != start ] && [ "$cmd" != stop ]; }; then
    echo "$usage" >&2
    exit 2
  fi
  if [ "$cmd" = stop ]; then
    "$stop"
    exit 0
  fi
}

# Ends a start that failed: says that $1 did not start, names the file $3 to
# read, shows it and the files after it, and runs the stop command $2.
start_failed() {
  local name=$1 stop=$2
  shift 2
  echo "$name did not start; see $1" >&2
  cat "$@" >&2 2>/dev/null || true
  "$stop"
  exit 1
}

# A new random password.
secret() { head -c 12 /dev/urandom | base64 | tr -d '/+='; }

# Runs a tinyproxy in $dir on a free port of 127.0.0.1 that lets 127.0.0.1 in
# with Basic authentication, and waits for it; the arguments are further
# lines of its configuration. Sets proxy_port, proxy_user and proxy_pass.
start_tinyproxy() {
  proxy_port=$(free_port)
  proxy_user=tovo
  proxy_pass=$(secret)
  {
    echo "# Private tinyproxy of the test bed; made by tests/testbed/${0##*/}."
    echo "Port $proxy_port"
    echo "Listen 127.0.0.1"
    echo "Timeout 60"
    echo "Allow 127.0.0.1"
    echo "BasicAuth $proxy_user $proxy_pass"
    echo "DisableViaHeader Yes"
    printf '%s\n' "$@"
  } > "$dir/tinyproxy.conf"
  chmod 600 "$dir/tinyproxy.conf"  # It holds the proxy password.
  tinyproxy -d -c "$dir/tinyproxy.conf" >"$dir/tinyproxy.out" 2>&1 </dev/null &
  echo $! > "$dir/tinyproxy.pid"
  wait_for_port "$proxy_port" 20
}

# The KEY=VALUE lines of the accounts named, for a server's env file:
# <NAME>_JID=<name>@<domain> and <NAME>_PASSWORD=the value of <name>_pass
# (a dash in the name is an underscore in both variable names).
account_env() {
  local domain=$1 name var pass
  shift
  for name in "$@"; do
    var=${name//-/_}
    pass=${var}_pass
    printf '%s_JID=%s@%s\n%s_PASSWORD=%s\n' "${var^^}" "$name" "$domain" "${var^^}" "${!pass}"
  done
}
