# Sourced by scripts/demo.sh and java/install_test.sh: starts the test
# message server and the echo gateway on loopback for a Java program that
# talks to both, and exports their ports as MS_PORT and GW_PORT. Both stop
# when the sourcing shell exits (their input ends).
# Usage: demo_peers_start <peers dir> <fake_lgserver.py command>...
demo_peers_start() {
  local peers=$1 line cmd dir
  shift
  coproc ZOR_MS { exec python3 "$peers/fake_lgserver.py" serve; }
  read -r line <&"${ZOR_MS[0]}"
  export MS_PORT=${line#PORT }
  for cmd in "$@"; do
    echo "$cmd" >&"${ZOR_MS[1]}"
    read -r _ <&"${ZOR_MS[0]}"
  done
  # The gateway stops when its input ends: the descriptor stays open in
  # this shell until it exits.
  dir=$(mktemp -d)
  mkfifo "$dir/port"
  exec {ZOR_GW_IN}> >(exec python3 "$peers/echo_gateway.py" >"$dir/port")
  read -r line <"$dir/port"
  rm -rf "$dir"
  export GW_PORT=${line#PORT }
}
