# VM hosting: the sample image under the console launcher. It prints the
# banner and a few lines, writes $VAR/hello.txt through a host file
# primitive and ends with a normal code.
if [ -x "$BIN/conlaunch" ]; then
  start sample-image sh -c 'cd "$1" && exec "$2" "-i$3"' sample "$VAR" "$BIN/conlaunch" \
    "$ROOT/vmhost/samples/hello.icx"
  echo "  try: (cd $VAR && $BIN/conlaunch -i$ROOT/vmhost/samples/hello.icx; echo exit \$?)"
fi
