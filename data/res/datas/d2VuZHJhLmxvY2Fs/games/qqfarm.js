// The farm page: what the farm commands answer, and the notices that follow a farm reply seen in the game,
// shown as tables a player reads (names from the crop and animal catalogues and the friend list, times as
// time left). Answers come through js_callback(name, "true" | "false", results...).

var ext = null;
var crops = {}, animals = {};
var friends = { qzone: [], xiaoyou: [] };
var farm = null, pasture = null;
var wait = { qzone: [], xiaoyou: [] };
var help = null, pasture_help = null, daichan = null;
var exact_due = null;   // the ripe time a will-ripe row put into the reminder, while its minutes stand
// select id -> the player's last choice there, by hand or by 填入提醒 ({value, text, site}): it stays listed and
// chosen when new data rebuilds the lists, also a farm or crop they lack, until the player chooses again.
var chosen = {};
var sending = false;  // a reminder is on its way to the clock: until its answer, 提醒我 takes no second press

function $(id) { return document.getElementById(id); }
function el(tag, text, cls) {
  var e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}
function say(text, kind) { var s = $("status"); s.textContent = text; s.className = kind || "info"; }
// The reminder's answers also show beside its button: the line at the top is out of view down there.
function say_remind(text, kind) {
  say(text, kind);
  var s = $("remind-status");
  s.textContent = text;
  s.className = kind || "info";
  keep_whole(s);
}
// A line cut at the window's top or bottom edge is scrolled whole into view with its box; one out of view stays so.
function keep_whole(e) {
  var r = e.getBoundingClientRect(), h = window.innerHeight;
  if ((r.top < h && r.bottom > h) || (r.top < 0 && r.bottom > 0)) (e.closest("section") || e).scrollIntoView({ block: "nearest" });
}
function now() { return Math.floor(Date.now() / 1000); }
function parse(text) { if (!text) return null; try { return JSON.parse(text); } catch (e) { return null; } }
function list_of(v, key) { return v && Array.isArray(v[key]) ? v[key] : []; }
function num(v) { var n = parseInt(v, 10); return isNaN(n) ? 0 : n; }

// Friend names travel as Base64 of UTF-8.
function decode_name(b64) {
  if (!b64) return "";
  try { return decodeURIComponent(escape(atob(b64))); } catch (e) { return b64; }
}

function friend_name(f) { return decode_name(f.userName) || "编号 " + f.uId; }
function friend_by_uid(uid) {
  uid = num(uid);
  var all = friends.qzone.concat(friends.xiaoyou);
  for (var i = 0; i < all.length; i++) if (num(all[i].uId) === uid && uid) return all[i];
  return null;
}
function friend_by_qq(qq) {
  qq = String(qq || "");
  for (var i = 0; i < friends.qzone.length; i++) if (String(friends.qzone[i].uin) === qq && qq !== "0") return friends.qzone[i];
  return null;
}
function who(uid, qq) {
  var f = friend_by_uid(uid) || friend_by_qq(qq);
  if (f && f.userName) return decode_name(f.userName);
  if (qq && String(qq) !== "0") return "QQ " + qq;
  return "编号 " + uid;
}
function crop_name(id) { return crops[id] ? crops[id].name : "作物 " + id; }
function animal_name(id) { return animals[id] ? animals[id].name : "动物 " + id; }

function span_left(t) {
  var s = t - now();
  if (s <= 0) return "到了";
  var h = Math.floor(s / 3600), m = Math.ceil((s % 3600) / 60);
  if (m === 60) { h += 1; m = 0; }
  if (!h) return m + "分钟";
  return h + "小时" + (m ? m + "分" : "");
}
function clock(t) {
  var d = new Date(t * 1000), today = new Date();
  var day = d.toDateString() === today.toDateString() ? "今天" :
            d.toDateString() === new Date(today.getTime() + 86400000).toDateString() ? "明天" :
            (d.getMonth() + 1) + "月" + d.getDate() + "日";
  return day + " " + ("0" + d.getHours()).slice(-2) + ":" + ("0" + d.getMinutes()).slice(-2);
}
function tag(text, kind) { return el("span", text, "tag " + kind); }

// Fills a table body: one row per item, or one line that says why it is empty.
function rows(id, items, columns, empty_text, width) {
  var body = $(id);
  body.textContent = "";
  if (!items.length) {
    var r = el("tr"), c = el("td", empty_text, "empty");
    c.colSpan = width;
    r.appendChild(c);
    body.appendChild(r);
    return;
  }
  items.forEach(function (item, i) {
    var r = el("tr");
    columns(item, i).forEach(function (c) {
      if (c instanceof Node) r.appendChild(c);
      else r.appendChild(el("td", c));
    });
    body.appendChild(r);
  });
}
function cell(nodes, cls) {
  var c = el("td", undefined, cls);
  nodes.forEach(function (n) { c.appendChild(typeof n === "string" ? document.createTextNode(n) : n); });
  return c;
}

// ---- tables

function show_friends() {
  var all = friends.qzone.map(function (f) { return [f, "QQ空间"]; })
      .concat(friends.xiaoyou.map(function (f) { return [f, "校友"]; }));
  rows("friends", all, function (p) {
    var f = p[0];
    return [friend_name(f), f.uin && String(f.uin) !== "0" ? String(f.uin) : "—",
            cell([num(f.yellowlevel) ? "黄钻" + num(f.yellowlevel) + "级" : "—"], "num"),
            cell([String(num(f.exp))], "num"), cell([String(num(f.money))], "num"), p[1]];
  }, "还没有好友数据：在游戏里打开好友列表后，这里就会显示。", 6);
}

function show_farm() {
  var plots = list_of(farm, "crops");
  var uid = farm && farm.user ? num(farm.user.uid) : 0;
  $("farm-owner").textContent = farm ? "主人：" + who(uid) : "";
  var notes = [];
  if (farm && farm.dog && num(farm.dog.dog_id)) notes.push(num(farm.dog.is_hungry) ? "有狗（饿了）" : "有狗");
  if (farm && farm.sum) {
    if (num(farm.sum.weed)) notes.push("杂草 " + num(farm.sum.weed) + " 处");
    if (num(farm.sum.pest)) notes.push("害虫 " + num(farm.sum.pest) + " 处");
    if (num(farm.sum.humidity)) notes.push("有地块缺水");
  }
  $("farm-sum").textContent = notes.join(" · ");
  rows("farm", plots, function (p, i) {
    var id = num(p.crop_id), state = [], left = "—";
    if (!id) return [cell([String(i + 1)], "num"), cell(["空地"], "muted"), cell([]), "—"];
    if (!crops[id]) {
      state.push(tag("作物库里没有这种作物", "done"));
    } else if (num(p.ripe_time) && num(p.ripe_time) <= now()) {
      state.push(tag("成熟了", "ripe"));
      left = "可以收了";
    } else if (num(p.ripe_time)) {
      state.push(tag("生长中", "grow"));
      left = span_left(num(p.ripe_time));
    }
    if (num(p.weed)) state.push(tag("有草", "warn"));
    if (num(p.pest)) state.push(tag("有虫", "warn"));
    if (num(p.humidity) === 0) state.push(tag("缺水", "warn"));
    return [cell([String(i + 1)], "num"), crop_name(id), cell(state), left];
  }, farm ? "这块农场还没有种东西。" : "还没有农场数据：在游戏里打开自己或好友的农场后，这里就会显示。", 4);
}

function show_pasture() {
  var list = list_of(pasture, "animals");
  var uid = pasture && pasture.user ? num(pasture.user.uid) : 0;
  $("pasture-owner").textContent = pasture && pasture.user ? "主人：" + who(uid) : "";
  var notes = [];
  if (pasture) notes.push("饲料 " + num(pasture.animal_food));
  if (pasture && num(pasture.is_hungry)) notes.push("有动物饿了");
  $("pasture-sum").textContent = notes.join(" · ");
  rows("pasture", list, function (a) {
    var state = [num(a.hungry) ? tag("饿了", "warn") : tag("正常", "grow")];
    var t = num(a.harvest_time);
    return [cell([String(num(a.serial))], "num"), animal_name(num(a.animal_id)), cell(state),
            !animals[num(a.animal_id)] ? "—" : t <= now() ? "可以收了" : span_left(t)];
  }, pasture ? "这个牧场还没有动物。" : "还没有牧场数据：在游戏里打开自己或好友的牧场后，这里就会显示。", 4);
}

function show_wait() {
  var all = wait.qzone.map(function (w) { return [w, "qzone"]; })
      .concat(wait.xiaoyou.map(function (w) { return [w, "xiaoyou"]; }));
  all.sort(function (a, b) { return num(a[0].ripe_time) - num(b[0].ripe_time); });
  rows("wait", all, function (p) {
    var w = p[0], t = num(w.ripe_time), mark;
    if (num(w.is_remind)) {
      mark = cell([tag("已提醒", "done")]);
    } else {
      var b = el("button", "填入提醒", "fill-remind");
      b.type = "button";
      b.onclick = function () { fill_remind(p[1], num(w.uid), num(w.crop_id), num(w.amount), t); };
      mark = cell([b]);
    }
    return [who(w.uid), crop_name(num(w.crop_id)), cell([String(num(w.amount))], "num"),
            clock(t) + "（" + (t <= now() ? "已成熟" : "还有" + span_left(t)) + "）", mark];
  }, "一天之内没有要成熟的作物。", 5);
}

function show_help() {
  var farms = list_of(help, "qzone").concat(list_of(help, "xiaoyou"));
  rows("help", farms, function (h) {
    var t = num(h.harvest);
    return [who(h.uid, h.qq), t ? (t <= now() ? cell([tag("可以摘了", "ripe")]) : clock(t) + " 成熟") : "—",
            num(h.weed) ? cell([tag("要除草", "warn")]) : "—", num(h.pest) ? cell([tag("要除虫", "warn")]) : "—"];
  }, "现在没有需要帮忙的好友农场。", 4);

  // The pasture help and the animals about to give birth, one row per friend.
  var by = {}, order = [];
  function entry(site, e) {
    var key = site + ":" + num(e.uid) + ":" + (e.qq || "0");
    if (!by[key]) { by[key] = { uid: num(e.uid), qq: e.qq, b: 0, p: 0, t: 0, g: 0 }; order.push(key); }
    return by[key];
  }
  ["qzone", "xiaoyou"].forEach(function (site) {
    list_of(pasture_help, site).forEach(function (e) {
      var r = entry(site, e);
      r.b = num(e.bianbian); r.p = num(e.paipai); r.t = num(e.touqie);
    });
    list_of(daichan, site).forEach(function (e) { entry(site, e).g = num(e.daichan); });
  });
  rows("pasture-help", order.map(function (k) { return by[k]; }), function (r) {
    return [who(r.uid, r.qq), r.b ? cell([tag("要清理", "warn")]) : "—", r.p ? cell([tag("要拍", "warn")]) : "—",
            r.t ? cell([tag("可以偷", "ripe")]) : "—", r.g ? r.g + " 只" : "—"];
  }, "现在没有需要帮忙的好友牧场。", 5);
}

// ---- the reminder

// A farm is its number on its site: the same number can be a QQ空间 friend and a 校友.
function same_choice(o, c) { return o.value === c.value && (o.site || "") === (c.site || ""); }

// Rebuilds a select; the player's choice stays chosen (added when the options lack it), else the first is.
function fill_select(id, options) {
  var s = $(id), c = chosen[id];
  var is_chosen = function (o) { return same_choice(o, c); };
  if (c && !options.some(is_chosen)) options = options.concat([c]);
  s.textContent = "";
  options.forEach(function (o) {
    var opt = el("option", o.text);
    opt.value = o.value;
    if (o.site) opt.setAttribute("data-site", o.site);
    if (o.name) opt.setAttribute("data-name", o.name);
    s.appendChild(opt);
  });
  s.selectedIndex = c ? options.findIndex(is_chosen) : 0;
}

// The option the player chose by hand, as the lists will show it when they lack it
// (the farm being looked at by its name: that farm may change).
function remember_choice(id) {
  var o = $(id).selectedOptions[0];
  if (!o) { delete chosen[id]; return; }
  chosen[id] = { value: o.value, text: o.getAttribute("data-name") || o.textContent, site: o.getAttribute("data-site") || "" };
}

function fill_owner_select() {
  var options = [];
  if (farm && farm.user) {
    var seen_uid = num(farm.user.uid);
    options.push({ value: String(seen_uid), text: "正在看的农场（" + who(seen_uid) + "）", name: who(seen_uid), site: "qzone" });
  }
  friends.qzone.forEach(function (f) { options.push({ value: String(num(f.uId)), text: friend_name(f), site: "qzone" }); });
  friends.xiaoyou.forEach(function (f) { options.push({ value: String(num(f.uId)), text: friend_name(f) + "（校友）", site: "xiaoyou" }); });
  var seen = {};
  options = options.filter(function (o) { var k = o.site + o.value; if (seen[k]) return false; seen[k] = true; return true; });
  if (!options.length) options.push({ value: "", text: "先在游戏里打开一个农场" });
  fill_select("owner", options);
}

function fill_crop_select() {
  var ids = Object.keys(crops).map(Number).sort(function (a, b) { return a - b; });
  var options = [{ value: "", text: "选择作物" }].concat(ids.map(function (id) { return { value: String(id), text: crops[id].name }; }));
  fill_select("crop", options);
}

function fill_remind(site, uid, crop, amount, ripe) {
  chosen.owner = { value: String(uid), text: who(uid) + (site === "xiaoyou" ? "（校友）" : ""), site: site };
  chosen.crop = { value: String(crop), text: crop_name(crop), site: "" };
  fill_owner_select();
  fill_crop_select();
  $("amount").value = String(amount);
  $("minutes").value = String(Math.max(1, Math.ceil((ripe - now()) / 60)));
  exact_due = { minutes: $("minutes").value, time: ripe };
  // The form with its hint line comes into view whole, however far up the row was.
  $("note").focus({ preventScroll: true });
  say_remind("已填入提醒：" + who(uid) + "的" + crop_name(crop) + "。可以写一句备注，再点“提醒我”。", "info");
  $("remind-box").scrollIntoView({ block: "nearest" });
}

function remind(ev) {
  if (ev) ev.preventDefault();
  if (sending) return;
  var owner = $("owner"), uid = owner.value, crop = $("crop").value;
  var amount = $("amount").value.trim(), minutes = $("minutes").value.trim();
  if (!uid) { say_remind("请先选择谁的农场。", "err"); return; }
  if (!crop) { say_remind("请选择要提醒的作物。", "err"); return; }
  if (!/^[1-9][0-9]{0,3}$/.test(amount)) { say_remind("数量请填一个正整数，例如 1。", "err"); return; }
  if (!/^[1-9][0-9]{0,5}$/.test(minutes)) { say_remind("请填写多少分钟后提醒，例如 10。", "err"); return; }
  var due = exact_due && exact_due.minutes === minutes ? exact_due.time : now() + 60 * parseInt(minutes, 10);
  var site = owner.selectedOptions.length ? owner.selectedOptions[0].getAttribute("data-site") || "qzone" : "qzone";
  var note = btoa(unescape(encodeURIComponent($("note").value)));
  sending = true;
  $("remind").disabled = true;
  say_remind("正在把提醒交给小闹钟……", "info");
  ext.add_farm_remind(site, note, uid, crop, amount, String(due));
}

// The clock's answer, as the game window heard it: "kept", "held" (taken; its file could not be written
// now, the clock saves it later), "refused", "no_answer" (it runs, but did not answer in time: the
// reminder may still reach it, so a second click could add it twice), "no_clock" (not running, not
// started) or "clock_started".
function reminded(ok, how) {
  sending = false;
  $("remind").disabled = false;
  if (ok) {
    exact_due = null;
    if (how === "held") say_remind("小闹钟已收下提醒，会到时提醒你；它的提醒文件暂时写不进，小闹钟稍后自动重试保存。", "ok");
    else say_remind("已交给小闹钟：到时间会提醒你。", "ok");
    ask_wait();
  } else if (how === "clock_started") {
    say_remind("正在启动小闹钟：等它的图标出现后，再点一次“提醒我”。", "info");
  } else if (how === "refused") {
    say_remind("小闹钟没有收下这条提醒（见小闹钟的提示）：请改短备注或稍后再点一次“提醒我”。", "err");
  } else if (how === "no_answer") {
    say_remind("小闹钟没有及时回应，提醒可能稍后送到：请先在小闹钟里看看有没有这条提醒，没有再点一次“提醒我”。", "err");
  } else {
    say_remind("小闹钟没有收到提醒：请先打开小闹钟，再点一次“提醒我”。", "err");
  }
}

// ---- answers

function log(name, ok, rest) {
  var line = name + " " + ok + rest.map(function (r) { r = String(r); return " " + (r.length > 300 ? r.slice(0, 300) + "…" : r); }).join("");
  var pre = $("log");
  pre.textContent = line + "\n" + pre.textContent.slice(0, 20000);
}

function catalogue(text) {
  var out = {}, v = parse(text);
  if (!v || !v.data || typeof v.data !== "object") return out;
  Object.keys(v.data).forEach(function (k) {
    var r = v.data[k];
    if (r && num(r.id)) out[num(r.id)] = { name: r.name || "" };
  });
  return out;
}

function show_all() {
  show_friends(); show_farm(); show_pasture(); show_wait(); show_help();
  fill_owner_select(); fill_crop_select();
}

function js_callback(name, ok) {
  var rest = Array.prototype.slice.call(arguments, 2);
  log(name, ok, rest);
  var good = ok === "true";
  if (name === "crops_data" && good) { crops = catalogue(rest[0]); show_all(); }
  else if (name === "animals_data" && good) { animals = catalogue(rest[0]); show_pasture(); }
  else if (name === "get_friends" && good) {
    var v = parse(rest[0]);
    friends = { qzone: list_of(v, "qzone"), xiaoyou: list_of(v, "xiaoyou") };
    show_all();
  }
  else if (name === "get_current_farm" && good) {
    farm = parse(rest[0]);
    show_farm();
    fill_owner_select();
    // A farm seen anew may have changed what ripens soon.
    if (ext) ask_wait();
  }
  else if (name === "get_current_pasture" && good) { pasture = parse(rest[0]); show_pasture(); }
  else if (name === "get_farm_wait" && good) {
    var site = rest[0] === "xiaoyou" ? "xiaoyou" : "qzone";
    wait[site] = list_of(parse(rest[1]), site);
    show_wait();
  }
  else if (name === "set_farm_help" && good) { help = parse(rest[0]); show_help(); }
  else if (name === "set_pasture_help" && good) { pasture_help = parse(rest[0]); daichan = parse(rest[1]); show_help(); }
  else if (name === "add_farm_remind" || name === "add_pasture_remind") reminded(good, rest[0]);
}

// What ripens within a day, on both sites.
function ask_wait() {
  ext.get_farm_wait("qzone");
  ext.get_farm_wait("xiaoyou");
}

function refresh() {
  ext.crops_data();
  ext.animals_data();
  ext.get_friends();
  ext.get_my_farm();
  ext.get_my_pasture();
  ask_wait();
  ext.set_farm_help();
  ext.set_pastrue_help();
}

function start() {
  $("refresh").onclick = function () { if (ext) { refresh(); say("已刷新。", "ok"); } };
  $("remind-form").onsubmit = remind;
  // The second click of a double click is no second press: the first one's answer may be back already.
  $("remind").addEventListener("click", function (ev) { if (ev.detail > 1) ev.preventDefault(); });
  $("owner").onchange = function () { remember_choice("owner"); };
  $("crop").onchange = function () { remember_choice("crop"); };
  $("minutes").oninput = function () { if (exact_due && exact_due.minutes !== $("minutes").value) exact_due = null; };
  show_all();
  var ready = setInterval(function () {
    if (!window.external || typeof window.external.get_friends !== "function") return;
    clearInterval(ready);
    ext = window.external;
    $("connecting").hidden = true;
    $("page").hidden = false;
    refresh();
  }, 50);
}

document.addEventListener("DOMContentLoaded", start);
