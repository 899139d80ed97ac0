-- Requests of the benchmark: BENCH_TARGET (host:port of the origin) and
-- BENCH_PATH; with BENCH_ABSOLUTE=1 the target is sent in absolute form, as a
-- browser sends it to its proxy, and the Host header names the origin.
local target = os.getenv("BENCH_TARGET")
local path = os.getenv("BENCH_PATH") or "/1k"
if os.getenv("BENCH_ABSOLUTE") == "1" then
   wrk.path = "http://" .. target .. path
else
   wrk.path = path
end
wrk.headers["Host"] = target
