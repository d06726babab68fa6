# Web forwarding: the kovpeer sample application server and lighttpd running
# webcgi under /cgi-bin/webcgi, both on loopback. Sourced by scripts/run-local
# (uses start, $BIN, $VAR). Ports: WEB_HTTP_PORT (8780), WEB_PEER_PORT (8790).
web_http_port=${WEB_HTTP_PORT:-8780}
web_peer_port=${WEB_PEER_PORT:-8790}
web_lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
if [ ! -x "$BIN/webcgi" ] || [ ! -x "$BIN/kovpeer" ]; then
  echo "web: webcgi or kovpeer not built; skipped"
elif [ ! -x "$web_lighttpd" ]; then
  echo "web: lighttpd is not installed (scripts/install-deps installs it); skipped"
else
  web_dir="$VAR/web"
  mkdir -p "$web_dir/cgi-bin" "$web_dir/htdocs"
  # A link to the program: the core finds webcgi.cnf beside the link (its
  # argv[0]), and the libraries beside the real file.
  ln -sf "$BIN/webcgi" "$web_dir/cgi-bin/webcgi"
  cat > "$web_dir/cgi-bin/webcgi.cnf" <<CNF
# Requests under /cgi-bin/webcgi/ go to the sample application server.
Transport peer webtcp 127.0.0.1 $web_peer_port
Link * peer
Log on
Verbose off
CNF
  cat > "$web_dir/lighttpd.conf" <<CONF
server.document-root = "$web_dir/htdocs"
server.bind = "127.0.0.1"
server.port = $web_http_port
server.errorlog = "$web_dir/lighttpd-error.log"
server.upload-dirs = ( "$web_dir" )
server.modules = ( "mod_alias", "mod_cgi" )
alias.url = ( "/cgi-bin/" => "$web_dir/cgi-bin/" )
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ( "" => "" ) }
CONF
  start kovpeer "$BIN/kovpeer" --port "$web_peer_port"
  start lighttpd "$web_lighttpd" -D -f "$web_dir/lighttpd.conf"
  echo "web: try  curl -i 'http://127.0.0.1:$web_http_port/cgi-bin/webcgi/echo?hello=world'"
  echo "web:      curl -i 'http://127.0.0.1:$web_http_port/cgi-bin/webcgi/redirect'"
  echo "web:      webcgi logs its errors to $web_dir/cgi-bin/webcgi.log (made at the first one)"
fi
