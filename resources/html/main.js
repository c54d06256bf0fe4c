// The page's own behaviour: tabs show their page and help text, mode and profile choices mark
// themselves, the mode banner takes the chosen mode's text and colour, and the e-mail button toggles
// between its two states. The program reacts to the same clicks on its side.
(function () {
  "use strict";

  function byId(id) { return document.getElementById(id); }

  function select(group, chosen) {
    document.querySelectorAll(group).forEach(function (el) {
      if (el === chosen) el.setAttribute("selected", "");
      else el.removeAttribute("selected");
    });
  }

  function showPage(tab) {
    select(".tab", tab);
    var page = byId(tab.getAttribute("data-page"));
    select(".page", page);
    select(".helptext", document.querySelector('.helptext[data-page="' + page.id + '"]'));
  }

  function showMode(el) {
    select(".mode", el);
    var banner = byId("ModeBanner"), text = byId("ModeText");
    if (banner) banner.style.background = el.getAttribute("hvmodecolor");
    if (text) text.textContent = el.getAttribute("hvmodedesc");
  }

  // The e-mail button: mode 1 offers to block outbound mail, mode 2 to allow it again.
  function showMail(smtp) {
    var n = smtp.getAttribute("mode") === "2" ? "2" : "1";
    var caption = byId("SMTPText");
    if (caption) caption.textContent = smtp.getAttribute("alt" + n);
  }

  function toggleMail(smtp) {
    var n = smtp.getAttribute("mode") === "2" ? "1" : "2";
    smtp.setAttribute("mode", n);
    smtp.setAttribute("title", smtp.getAttribute("alt" + n));
    smtp.setAttribute("src", smtp.getAttribute("src" + n));
  }

  document.addEventListener("DOMContentLoaded", function () {
    document.querySelectorAll(".tab").forEach(function (tab) {
      tab.addEventListener("click", function () { showPage(tab); });
    });
    document.querySelectorAll(".mode").forEach(function (el) {
      el.addEventListener("click", function () { showMode(el); });
    });
    document.querySelectorAll(".profile").forEach(function (el) {
      el.addEventListener("click", function () { select(".profile", el); });
    });

    var smtp = byId("SMTP");
    if (smtp) {
      smtp.addEventListener("click", function () { toggleMail(smtp); });
      new MutationObserver(function () { showMail(smtp); }).observe(smtp, { attributes: true });
      showMail(smtp);
      var wrapper = byId("MailToggle");
      if (wrapper) wrapper.addEventListener("click", function (e) { if (e.target !== smtp) smtp.click(); });
    }

    var first = document.querySelector(".tab[selected]") || document.querySelector(".tab");
    if (first) showPage(first);
    var def = document.querySelector(".mode[def]");
    if (def) showMode(def);
  });
})();
