// Puts the chat tag of the demo site into the page, as a site would paste it: the tag comes from
// the gateway (t=wgt) and its script element is recreated so that the browser runs it.
(function () {
  var place = document.getElementById("qmChatTag");
  var site = place.getAttribute("data-gid");
  fetch("/quillmere/?t=wgt&gid=" + encodeURIComponent(site), { credentials: "same-origin" })
    .then(function (response) { return response.text(); })
    .then(function (page) {
      var holder = document.createElement("div");
      holder.innerHTML = page;
      var tag = holder.querySelector("#divMain");
      var scripts = tag.getElementsByTagName("script");
      var sources = [];
      for (var i = 0; i < scripts.length; i++) { sources.push(scripts[i].src); }
      while (scripts.length) { scripts[0].parentNode.removeChild(scripts[0]); }
      place.innerHTML = tag.innerHTML;
      sources.forEach(function (src) {
        var s = document.createElement("script");
        s.src = src;
        document.body.appendChild(s);
      });
    });
})();
