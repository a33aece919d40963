# Helpers for benchmarks that compare the server with nginx under wrk (bash). Source it after
# corvanta.sh; do not run it. Everything binds 127.0.0.1; what is started is stopped by PID.
#
#   start_nginx DIR PORT SERVER_BODY [HTTP_EXTRA]
#                         nginx with one worker per core and no access log, listening on
#                         127.0.0.1:PORT with SERVER_BODY in its server block and HTTP_EXTRA in
#                         its http block; leaves the PID in NGINX_PID, returns once it answers
#   wrk_load CONNS URL [HEADER...]
#                         wrk -t2 -cCONNS -d$DURATION --latency -> "req/s p99_ms MiB/s";
#                         fails on any non-2xx answer

start_nginx() {
  local dir=$1 port=$2 body=$3 extra=${4:-}
  mkdir -p "$dir/logs"
  cat > "$dir/nginx.conf" <<CONF
worker_processes $(nproc);
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 10000000; keepalive_timeout 65;
  $extra
  client_body_temp_path $dir/body; proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fcgi; uwsgi_temp_path $dir/uwsgi; scgi_temp_path $dir/scgi;
  server { listen 127.0.0.1:$port; $body }
}
CONF
  nginx -t -q -p "$dir" -c "$dir/nginx.conf"
  nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' </dev/null &
  NGINX_PID=$!
  wait_answering "http://127.0.0.1:$port/" "$NGINX_PID" "nginx (see $dir/logs/error.log)"
}

wrk_load() {
  local conns=$1 url=$2 out h
  local args=(-t2 -c"$conns" -d"${DURATION:-5s}" --latency)
  shift 2
  for h in "$@"; do [ -n "$h" ] && args+=(-H "$h"); done
  out=$(timeout 120 wrk "${args[@]}" "$url")
  if echo "$out" | grep -q 'Non-2xx'; then echo "non-2xx answers from $url" >&2; echo "$out" >&2; return 1; fi
  echo "$out" | awk '
    function ms(v,  u, n) { u = v; sub(/^[0-9.]+/, "", u); n = v + 0
                            return (u == "us") ? n / 1000 : (u == "s") ? n * 1000 : n }
    function mib(v,  u, n) { u = v; sub(/^[0-9.]+/, "", u); n = v + 0
                             return (u == "B") ? n / 1048576 : (u == "KB") ? n / 1024 : (u == "GB") ? n * 1024 : n }
    /^Requests\/sec/ { rps = $2 }
    /^Transfer\/sec/ { t = mib($2) }
    $1 == "99%" { p99 = ms($2) }
    END { printf "%.0f %.3f %.1f\n", rps, p99, t }'
}
