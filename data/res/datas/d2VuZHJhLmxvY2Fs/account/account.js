// The account page: signs the user in and out, lists, adds and deletes the saved QQ accounts and opens a
// game tab for one. It talks to the game window through window.external; every answer comes back through
// js_callback(name, "true" | "false", results...) and is told to the player in plain words.

// The games an account can open. Only the farm (with its pasture) has its pages in this installation; the
// others are named so the player knows why they are missing.
var games = [
  { id: "qqfarm", name: "QQ农场", here: true },
  { id: "qqpark", name: "QQ乐园", here: false },
  { id: "restaurant", name: "QQ餐厅", here: false },
  { id: "rose", name: "玫瑰园", here: false },
  { id: "skyscraper", name: "摩天大楼", here: false },
  { id: "kaka", name: "卡卡", here: false },
  { id: "qzone", name: "QQ空间", here: false }
];

var ext = null;
var user = null;        // who this page signed in: { id, name }
var signing = null;     // the sign-in waiting for its answer
var adding = null;      // the account being saved: { qq, name, open, update }
var opening = [];       // the tabs asked for, in order: { game, who }
var listed = [];        // the accounts as last listed
var left = false;       // the user signed out here: the window still holds that user's accounts

function $(id) { return document.getElementById(id); }
function el(tag, text, cls) {
  var e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}
function say(text, kind) { var s = $("status"); s.textContent = text; s.className = kind || "info"; }
function game_name(id) {
  for (var i = 0; i < games.length; i++) if (games[i].id === id) return games[i].name;
  return id;
}
function label_of(qq) {
  for (var i = 0; i < listed.length; i++) if (listed[i].qq === qq && listed[i].name) return listed[i].name + "（" + qq + "）";
  return qq;
}

// ---- the signed-in user

function show_user() {
  $("signin").hidden = !!user;
  $("signed-in").hidden = !user;
  $("who").textContent = user ? "已登录：" + user.name + "（用户编号 " + user.id + "）" : "";
}

function sign_in(ev) {
  if (ev) ev.preventDefault();
  var id = $("uid").value.trim(), name = $("uname").value.trim();
  if (!id || !name) { say("请填写用户编号和用户名，再点“登录”。", "err"); return; }
  if (!/^[0-9]{1,9}$/.test(id)) { say("用户编号只能是数字，例如 42。", "err"); return; }
  signing = { id: id, name: name };
  ext.set_current_user(id, name);
}

function signed_in(ok) {
  var who = signing;
  signing = null;
  if (!ok || !who) { say("登录没有成功：请检查用户编号和用户名，再试一次。", "err"); return; }
  user = who;
  left = false;
  try {
    sessionStorage.setItem("wendra.user", JSON.stringify(user));
    sessionStorage.removeItem("wendra.left");
  } catch (e) {}
  show_user();
  say("已登录为 " + user.name + "。下面是用户编号 " + user.id + " 保存的QQ帐号。", "ok");
  ext.list_accounts();
}

function signed_out(ok) {
  if (!ok) { say("退出登录没有成功，请再试一次。", "err"); return; }
  user = null;
  left = true;
  try {
    sessionStorage.removeItem("wendra.user");
    sessionStorage.setItem("wendra.left", "1");
  } catch (e) {}
  // The next user signs in on empty fields; what was typed for the user who left goes with them.
  ["uid", "uname", "qq", "pwd", "name"].forEach(function (id) { $(id).value = ""; });
  show_user();
  // The accounts shown belong to the user who left.
  show_accounts("[]", true);
  say("已退出登录。登录后会显示该用户编号下保存的QQ帐号。", "ok");
}

// ---- the saved accounts

function show_accounts(text, signed_out_now) {
  var list = [];
  try { list = JSON.parse(text); } catch (e) { list = []; }
  if (!Array.isArray(list)) list = [];
  listed = list;
  var body = $("accounts");
  body.textContent = "";
  if (!list.length) {
    var row = el("tr");
    var cell = el("td", signed_out_now ? "登录后显示该用户编号下保存的QQ帐号。" : "还没有保存的QQ帐号：在下面添加一个。", "empty");
    cell.colSpan = 3;
    row.appendChild(cell);
    body.appendChild(row);
    return;
  }
  list.forEach(function (a) {
    var row = el("tr");
    row.setAttribute("data-qq", a.qq);
    row.appendChild(el("td", a.qq));
    // A long nickname is cut in its cell; the whole of it shows on hover.
    var nick = a.name ? el("td", a.name, "nick") : el("td", "（没有昵称）", "nick muted");
    if (a.name) nick.title = a.name;
    row.appendChild(nick);
    var actions = el("td", undefined, "actions");
    fill_actions(actions, a);
    row.appendChild(actions);
    body.appendChild(row);
  });
}

function fill_actions(cell, a) {
  cell.textContent = "";
  games.forEach(function (g) {
    if (!g.here) return;
    var open = el("button", "打开" + g.name, "open primary");
    open.type = "button";
    open.setAttribute("data-game", g.id);
    open.onclick = function () { open_account(a.qq, g.id); };
    cell.appendChild(open);
  });
  var del = el("button", "删除", "del");
  del.type = "button";
  del.onclick = function () { ask_delete(cell, a); };
  cell.appendChild(del);
}

// Deleting asks first, in the row itself.
function ask_delete(cell, a) {
  cell.textContent = "";
  cell.appendChild(el("span", "确定删除QQ帐号 " + a.qq + " 吗？ ", "ask"));
  var yes = el("button", "确定删除", "confirm-del danger");
  yes.type = "button";
  yes.onclick = function () { ext.del_account(a.qq); };
  var no = el("button", "取消", "cancel-del");
  no.type = "button";
  no.onclick = function () { fill_actions(cell, a); say("没有删除QQ帐号 " + a.qq + "。", "info"); };
  cell.appendChild(yes);
  cell.appendChild(no);
}

function deleted(ok, qq) {
  if (!ok) { say("没能删除QQ帐号" + (qq ? " " + qq : "") + "：请刷新页面后再试一次。", "err"); return; }
  say("已删除QQ帐号 " + qq + "。", "ok");
  ext.list_accounts();
}

function add_account(ev) {
  if (ev) ev.preventDefault();
  if (left) { say("已退出登录：请先登录，再添加QQ帐号。", "err"); return; }
  var qq = $("qq").value.trim(), pwd = $("pwd").value, name = $("name").value.trim();
  if (!/^[1-9][0-9]{4,11}$/.test(qq)) { say("请填写正确的QQ号：5到12位数字。", "err"); $("qq").focus(); return; }
  if (!pwd) { say("请填写QQ号 " + qq + " 的密码。", "err"); $("pwd").focus(); return; }
  var update = listed.some(function (a) { return a.qq === qq; });
  adding = { qq: qq, name: name, open: $("open_after").checked, update: update };
  ext.add_account(JSON.stringify({ qq: qq, uid: 0, pwd: pwd, name: name, headpic: "",
                                   lasttime: Math.floor(Date.now() / 1000) }));
}

function added(ok) {
  var a = adding;
  adding = null;
  if (!a) return;
  if (!ok) { say("没能保存QQ帐号 " + a.qq + "：请检查QQ号后再试一次。", "err"); return; }
  // The password never stays on the page.
  $("pwd").value = "";
  $("qq").value = "";
  $("name").value = "";
  var who = a.name ? a.name + "（" + a.qq + "）" : a.qq;
  say((a.update ? "已更新QQ帐号 " : "已保存QQ帐号 ") + who + "。", "ok");
  ext.list_accounts();
  if (a.open) open_account(a.qq, "qqfarm", who);
}

function open_account(qq, game, who) {
  opening.push({ game: game, who: who || label_of(qq) });
  ext.open_account(qq, game);
}

function opened(ok) {
  var o = opening.shift();
  if (!ok) { say("没能打开" + (o ? game_name(o.game) : "游戏") + "：请检查这个帐号的QQ号，或删除后重新添加。", "err"); return; }
  if (o) say("正在打开 " + o.who + " 的" + game_name(o.game) + "，请看新打开的标签页。", "ok");
}

// ---- answers

function js_callback(name, ok) {
  var rest = Array.prototype.slice.call(arguments, 2);
  var good = ok === "true";
  if (name === "list_accounts") {
    if (good) show_accounts(rest[0]);
    else say("没能读出保存的QQ帐号，请刷新页面再试。", "err");
  } else if (name === "get_version") {
    if (good) $("version").textContent = "版本 " + rest[0];
  } else if (name === "set_current_user") {
    signed_in(good);
  } else if (name === "logout") {
    signed_out(good);
  } else if (name === "add_account") {
    added(good);
  } else if (name === "del_account") {
    deleted(good, rest[0]);
  } else if (name === "open_account") {
    opened(good);
  }
  // Other answers need nothing on this page.
}

function start() {
  var missing = games.filter(function (g) { return !g.here; }).map(function (g) { return g.name; });
  $("games-note").textContent = "本安装中能打开的游戏：" +
      games.filter(function (g) { return g.here; }).map(function (g) { return g.name + "（含牧场）"; }).join("、") +
      "。" + missing.join("、") + "、电台和电视的网站不在本安装中，所以这里没有它们。";
  $("signin").onsubmit = sign_in;
  $("add-form").onsubmit = add_account;
  $("logout").onclick = function () { ext.logout(); };
  try {
    user = JSON.parse(sessionStorage.getItem("wendra.user") || "null");
    left = !user && sessionStorage.getItem("wendra.left") === "1";
  } catch (e) { user = null; }
  var ready = setInterval(function () {
    if (!window.external || typeof window.external.list_accounts !== "function") return;
    clearInterval(ready);
    ext = window.external;
    $("connecting").hidden = true;
    $("forms").hidden = false;
    show_user();
    if (!user) say("请先登录，再添加或打开QQ帐号。", "info");
    ext.get_version();
    if (left) show_accounts("[]", true);
    else ext.list_accounts();
  }, 50);
}

document.addEventListener("DOMContentLoaded", start);
