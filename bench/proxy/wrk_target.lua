-- Requests of the benchmark: BENCH_TARGET (host:port of the origin) and
-- BENCH_PATH; with BENCH_ABSOLUTE=1 the target is sent in absolute form, as a
-- browser sends it to its proxy, and the Host header names the origin.
-- Each request carries what a browser sends a game site: eight headers and a
-- cookie, about 600 bytes of head.
local target = os.getenv("BENCH_TARGET")
local path = os.getenv("BENCH_PATH") or "/1k"
if os.getenv("BENCH_ABSOLUTE") == "1" then
   wrk.path = "http://" .. target .. path
else
   wrk.path = path
end
wrk.headers["Host"] = target
wrk.headers["User-Agent"] = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Safari/605.1.15"
wrk.headers["Accept"] = "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,*/*;q=0.8"
wrk.headers["Accept-Language"] = "zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7"
wrk.headers["Accept-Encoding"] = "gzip, deflate"
wrk.headers["Referer"] = "http://" .. target .. "/index.html"
-- BENCH_CLOSE=1: every request on a new connection (the proxy accepts, and
-- checks the peer's owner, once a request).
wrk.headers["Connection"] = os.getenv("BENCH_CLOSE") == "1" and "close" or "keep-alive"
wrk.headers["Upgrade-Insecure-Requests"] = "1"
wrk.headers["Cookie"] = "uin=o0123456789; skey=@Ab3dEf9Hx; RK=Qw7Er8Ty9U; pt2gguin=o0123456789; " ..
   "ptcz=3f4e5d6c7b8a9f0e1d2c3b4a5f6e7d8c9b0a1f2e3d4c5b6a7f8e9d0c1b2a3f4e; pgv_pvid=1234567890"
