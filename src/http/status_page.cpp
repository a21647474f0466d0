// Writing the "now playing" page. The script at its end builds the same markup from
// /status.json as the functions here write, with text nodes only (nothing from the game is ever
// parsed as markup).
#include "http/status_page.hpp"

#include <cstdio>

#include "http/page_text.hpp"

namespace varrow {

namespace {

// Placed unescaped inside the page's style element, so it must not contain a closing style tag.
// The class names here are shared by the C++ functions below and by the script; a renamed class
// has to change in all three.
constexpr const char* style = R"css(
body{font-family:system-ui,sans-serif;margin:0;background:#15171c;color:#e6e6e6}
header,main,footer,#motd{max-width:56rem;margin:0 auto;padding:.5rem 1rem}
header h1{margin:.6rem 0 0;font-size:1.6rem}
header .host{margin:.2rem 0;color:#9aa0aa}
.connect code{background:#262a33;padding:.15rem .45rem;border-radius:4px;font-size:1.05rem}
#motd p{margin:.1rem 0;color:#f0c674}
.game{background:#1e2128;border:1px solid #2e333d;border-radius:8px;margin:1rem 0;padding:.4rem 1rem 1rem}
.game h2{margin:.4rem 0;font-size:1.3rem}
.game h2 .level{color:#9aa0aa;font-weight:normal;font-size:1rem;margin-left:.5rem}
.game dl{display:grid;grid-template-columns:max-content auto;gap:.15rem 1rem;margin:.4rem 0}
.game dt{color:#9aa0aa}.game dd{margin:0}
.game h3{font-size:1rem;margin:.8rem 0 .3rem}
table{border-collapse:collapse}th,td{padding:.1rem .8rem .1rem 0;text-align:left}
td.n{text-align:right}th{color:#9aa0aa;font-weight:normal}
ul{margin:.2rem 0;padding-left:1.2rem}.none{color:#9aa0aa;font-style:italic}
footer{color:#9aa0aa;font-size:.9rem}footer a{color:#8ab4f8}
)css";

// Builds the games from /status.json every 2 s; on a failed fetch, says so and keeps the last.
constexpr const char* script = R"js(
(function(){
function el(tag,cls,text){var e=document.createElement(tag);if(cls)e.className=cls;
if(text!==undefined)e.textContent=String(text);return e;}
function watching(s){if(s<60)return s+' s';var m=Math.floor(s/60);
if(m<60)return m+' min '+String(s%60).padStart(2,'0')+' s';
return Math.floor(m/60)+' h '+String(m%60).padStart(2,'0')+' min';}
function row(dl,term,value){dl.appendChild(el('dt','',term));dl.appendChild(el('dd','',value));}
function game(g){
var a=el('article','game');a.setAttribute('data-game',g.id);
var h=el('h2');h.appendChild(el('span','map',g.map||'(no level yet)'));
if(g.level){h.appendChild(document.createTextNode(' '));h.appendChild(el('span','level',g.level));}
a.appendChild(h);
var dl=el('dl');
row(dl,'Server',g.server.address+(g.server.host_name?' ('+g.server.host_name+')':''));
if(g.kind==='camera'){row(dl,'Camera',g.id.slice(g.id.indexOf('-')+1)+' - chasing '+g.player);
if(g.fault)row(dl,'Not in the game',g.fault);}else{row(dl,'Player',g.player);}
row(dl,'Delay',g.delay.packets===null?g.delay.seconds.toFixed(1)+' s':
g.delay.packets+' packets (about '+g.delay.seconds.toFixed(1)+' s)');
row(dl,'Ring',g.ring.entries+' datagrams, '+Math.floor(g.ring.fill*100)+'% full'+
(g.watchable?' - open to spectators':' - buffering'));
a.appendChild(dl);
a.appendChild(el('h3','','Players on the server'));
if(g.players.length===0){a.appendChild(el('p','none',g.players_age_seconds===null?
'no answer from the server yet':'nobody'));}else{
var t=el('table','players');var hr=el('tr');['Name','Frags','Ping'].forEach(function(x){hr.appendChild(el('th','',x));});
t.appendChild(hr);g.players.forEach(function(p){var r=el('tr');r.appendChild(el('td','',p.name));
r.appendChild(el('td','n',p.frags));r.appendChild(el('td','n',p.ping));t.appendChild(r);});a.appendChild(t);}
var s=el('h3','','Spectators: ');s.appendChild(el('span','spectator-count',g.spectator_count));a.appendChild(s);
if(g.spectators.length===0){a.appendChild(el('p','none','nobody is watching'));}else{
var u=el('ul','spectators');g.spectators.forEach(function(w){u.appendChild(el('li','',w.name+' - '+
(w.joined?'watching for '+watching(w.watching_seconds):'joining')));});a.appendChild(u);}
return a;}
function draw(d){var m=document.getElementById('games');while(m.firstChild)m.removeChild(m.firstChild);
if(d.games.length===0)m.appendChild(el('p','none','Nobody is playing through this proxy right now.'));
d.games.forEach(function(g){m.appendChild(game(g));});
document.getElementById('slots').textContent=d.lobby.slots_in_use+' of '+d.lobby.slot_count;
document.getElementById('updated').textContent='updated '+new Date().toLocaleTimeString();}
function refresh(){fetch('/status.json',{cache:'no-store'}).then(function(r){
if(!r.ok)throw new Error(r.status);return r.json();}).then(draw).catch(function(){
document.getElementById('updated').textContent='no answer from the proxy';}).finally(function(){
setTimeout(refresh,2000);});}
setTimeout(refresh,2000);
})();
)js";

// Only `text` is escaped; `name` and `cls` go in as they are and should be literals. Since the
// text is escaped, markup cannot be nested through this function: an element with children has to
// be put together by hand, as the callers do.
std::string tag(const char* name, const std::string& cls, const std::string& text) {
    std::string open = std::string("<") + name;
    if (!cls.empty()) open += " class=\"" + cls + "\"";
    return open + ">" + html_escaped(text) + "</" + name + ">";
}

// One row of a game's description list, matching row() in the script. The value may hold raw text,
// as tag() escapes it.
std::string term(const char* name, const std::string& value) {
    return tag("dt", "", name) + tag("dd", "", value);
}

// Same form as toFixed(1) in the script, so a delay looks alike before and after a refresh.
std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The table of the server's own player list, in the order the server gave it.
std::string players_part(const game_facts& g) {
    std::string out = tag("h3", "", "Players on the server");
    // Two different reasons for an empty list: the age is set once the server has answered, so
    // without it nothing is known yet, and with it the server reported no players.
    if (g.players.empty())
        return out +
               tag("p", "none", g.players_age_seconds ? "nobody" : "no answer from the server yet");
    out += "<table class=\"players\"><tr><th>Name</th><th>Frags</th><th>Ping</th></tr>";
    for (const auto& p : g.players) {
        out += "<tr>" + tag("td", "", p.name) + tag("td", "n", std::to_string(p.frags)) +
               tag("td", "n", std::to_string(p.ping)) + "</tr>";
    }
    return out + "</table>";
}

// The heading is written by hand because it holds a span, which tag() would escape. The count is
// the length of the list itself.
std::string spectators_part(const game_facts& g) {
    std::string out =
        "<h3>Spectators: " + tag("span", "spectator-count", std::to_string(g.spectators.size())) +
        "</h3>";
    if (g.spectators.empty()) return out + tag("p", "none", "nobody is watching");
    out += "<ul class=\"spectators\">";
    for (const auto& s : g.spectators) {
        // The line is joined first and escaped as a whole, so the spectator's name needs no escape
        // of its own. Someone still joining has no watching time shown.
        out += tag("li", "",
                   s.name + " - " +
                       (s.joined ? "watching for " + watching_time(s.watching_seconds)
                                 : std::string("joining")));
    }
    return out + "</ul>";
}

// One game's article. The script's game() builds the same elements, classes and wording when it
// redraws, so a change here needs the same change there, or the page will shift at the first
// refresh.
std::string game_part(const game_facts& g) {
    std::string out = "<article class=\"game\" data-game=\"" + html_escaped(g.id) + "\"><h2>" +
                      tag("span", "map", g.map.empty() ? "(no level yet)" : g.map);
    if (!g.level.empty()) out += " " + tag("span", "level", g.level);
    out += "</h2><dl>";
    out += term("Server",
                g.server + (g.server_name.empty() ? std::string() : " (" + g.server_name + ")"));
    if (g.kind == "camera") {
        // The id is the kind, a '-' and the number, so "camera-2" leaves "2". Without a '-' the
        // position wraps round to 0 and the whole id is shown.
        out += term("Camera", g.id.substr(g.id.find('-') + 1) + " - chasing " + g.player);
        if (!g.fault.empty()) out += term("Not in the game", g.fault);
    } else {
        out += term("Player", g.player);
    }
    // A delay of 31 packets reads "31 packets (about 3.0 s)"; one set in seconds has 0 packets and
    // reads just "3.0 s".
    out +=
        term("Delay", g.delay_packets > 0 ? std::to_string(g.delay_packets) + " packets (about " +
                                                one_decimal(g.delay_seconds) + " s)"
                                          : one_decimal(g.delay_seconds) + " s");
    // The cast cuts off the fraction instead of rounding, so a ring at 0.999 shows 99% and 100%
    // appears only once it is full.
    out += term("Ring", std::to_string(g.ring_entries) + " datagrams, " +
                            std::to_string(static_cast<int>(g.ring_fill * 100)) + "% full" +
                            (g.watchable ? " - open to spectators" : " - buffering"));
    out += "</dl>" + players_part(g) + spectators_part(g) + "</article>";
    return out;
}

}  // namespace

// Shows the two largest units at most, the second padded to two digits: 45 gives "45 s", 125 gives
// "2 min 05 s" and 3725 gives "1 h 02 min". The script's watching() must give the same text.
std::string watching_time(int64_t seconds) {
    char text[48];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    } else {
        // From an hour up the seconds are dropped. Hours are not turned into days, so 90000
        // seconds read "25 h 00 min".
        std::snprintf(text, sizeof text, "%lld h %02lld min",
                      static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60));
    }
    return text;
}

// Writes the complete page from the facts, so it shows the games at once and without scripting.
// Two seconds later the script starts to redraw the parts it finds by the ids "games", "slots" and
// "updated", which therefore have to stay in the markup.
std::string status_page(const status_facts& f) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>" +
        html_escaped(f.name + " " + f.version + " - now playing") + "</title><style>" + style +
        "</style></head>\n<body><header><h1>" + html_escaped(f.name) + " " +
        tag("span", "version", f.version) + "</h1>" + tag("p", "host", f.host_name) +
        "<p class=\"connect\">Connect with the game's console: " +
        tag("code", "", "connect " + f.connect) + "</p></header>\n";
    // The script never redraws this section, so a changed message shows only when the page is
    // loaded again. With no lines the section is left out.
    if (!f.motd.empty()) {
        out += "<section id=\"motd\">";
        for (const auto& line : f.motd) out += tag("p", "", line);
        out += "</section>\n";
    }
    out += "<main id=\"games\">";
    // The script uses the same sentence when its list of games is empty, and clears everything
    // inside this element before drawing.
    if (f.games.empty()) out += tag("p", "none", "Nobody is playing through this proxy right now.");
    for (const auto& g : f.games) out += game_part(g);
    out += "</main>\n<footer><p>Slots in use: <span id=\"slots\">" +
           html_escaped(std::to_string(f.slots_in_use) + " of " + std::to_string(f.slot_count)) +
           "</span>";
    // The link depends on the facts at the time of loading; a refresh neither adds nor removes it.
    if (f.recording) out += " - <a href=\"/demos/\">recorded demos</a>";
    // The "updated" span starts empty and is filled by the script after its first fetch. The
    // script stands last, after the elements it looks up, and goes in unescaped, so its text must
    // not contain a closing script tag.
    out +=
        " - <a href=\"/status.json\">status.json</a> - <span id=\"updated\"></span></p>"
        "</footer>\n<script>" +
        std::string(script) + "</script>\n</body></html>\n";
    return out;
}

}  // namespace varrow
