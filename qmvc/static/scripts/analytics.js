// A local stand-in for the outside analytics scripts the chat window can load: it offers both
// variants' calls and records them in window.qmAnalyticsCalls instead of reporting anywhere.
(function () {
  var calls = window.qmAnalyticsCalls = window.qmAnalyticsCalls || [];
  function tracker(key) {
    return {
      _setDomainName: function (name) { calls.push(["_setDomainName", key, name]); },
      _setAllowLinker: function (on) { calls.push(["_setAllowLinker", key, on]); },
      _initData: function () { calls.push(["_initData", key]); },
      _trackPageview: function (page) { calls.push(["_trackPageview", key, page]); }
    };
  }
  window._gat = { _getTracker: function (key) { calls.push(["_getTracker", key]); return tracker(key); } };
  window.urchinTracker = function (page) {
    calls.push(["urchinTracker", window._uacct, page, window._udn, window._ulink]);
  };
})();
