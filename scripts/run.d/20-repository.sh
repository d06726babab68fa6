# The repository server on loopback only, serving var/repository; its log is
# var/vaultd.log. Port: VAULTD_PORT (4800, the server's default).
vaultd_port=${VAULTD_PORT:-4800}
mkdir -p "$VAR/repository"
if [ -x "$BIN/vaultd" ]; then
  start vaultd env VAULTD_LISTEN_ADDRESS=127.0.0.1 "$BIN/vaultd" -P"$vaultd_port" -W "$VAR/repository" \
    -lf "$VAR/vaultd.log"
  echo "  repository server on 127.0.0.1:$vaultd_port serving $VAR/repository (log $VAR/vaultd.log)"
  vaultd_port_option=
  [ "$vaultd_port" = 4800 ] || vaultd_port_option=" -P $vaultd_port"
  if [ -x "$BIN/vaultctl" ]; then
    echo "  try: $BIN/vaultctl stat 127.0.0.1$vaultd_port_option"
  else
    echo "  try: python3 -c \"import socket;s=socket.create_connection(('127.0.0.1',$vaultd_port));print('connection', s.recv(4)[0])\""
  fi
fi
