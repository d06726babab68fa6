# The repository server on its default port, serving var/repository on
# loopback only; its log is var/vaultd.log.
mkdir -p "$VAR/repository"
if [ -x "$BIN/vaultd" ]; then
  start vaultd env VAULTD_LISTEN_ADDRESS=127.0.0.1 "$BIN/vaultd" -W "$VAR/repository" -lf "$VAR/vaultd.log"
  echo "  repository server on 127.0.0.1:4800 serving $VAR/repository (log $VAR/vaultd.log)"
  if [ -x "$BIN/vaultctl" ]; then
    echo "  try: $BIN/vaultctl stat 127.0.0.1"
  else
    echo "  try: python3 -c \"import socket;s=socket.create_connection(('127.0.0.1',4800));print('connection', s.recv(4)[0])\""
  fi
fi
