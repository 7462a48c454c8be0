// The conversation page's own script: the only script the page runs.
"use strict";
(function () {
  // True while the view is at its bottom: pictures that finish loading then, and
  // a view that is made smaller, keep it there.
  var stick = true;
  var autoTop = 0;

  function scroller() {
    return document.scrollingElement || document.documentElement;
  }
  function nearBottom() {
    var s = scroller();
    return window.innerHeight + 10 >= s.scrollHeight - s.scrollTop;
  }
  function toBottom() {
    var s = scroller();
    s.scrollTop = s.scrollHeight;
    autoTop = s.scrollTop;
    stick = true;
  }

  // Appends are laid out and scrolled once per frame, not once per message: the
  // view's position is measured before the first append of a frame (when the
  // layout is still clean) and the scroll is done when the frame is drawn.
  var pending = false;
  var wasNear = false;
  var pendingScroll = false;

  function settle() {
    if (!pending) return;
    pending = false;
    if (pendingScroll || wasNear) toBottom();
    pendingScroll = false;
  }

  window.qemView = {
    // Appends a fragment; scrolls to the bottom when asked to (own message) or when
    // the view was within 10 pixels of its bottom before.
    append: function (html, scroll) {
      if (!pending) {
        wasNear = nearBottom();
        pending = true;
        window.requestAnimationFrame(settle);
      }
      document.body.insertAdjacentHTML("beforeend", html);
      pendingScroll = pendingScroll || scroll;
    },
    // Finishes pending appends now (before the view reads the page back).
    settle: settle,
    // Swaps a waiting placeholder for its picture and renames it.
    replacePicture: function (id, newId, src) {
      var e = document.getElementById(id);
      if (!e || e.tagName !== "IMG") return;
      e.id = newId;
      e.src = src;
    },
    clear: function () {
      pending = false;
      pendingScroll = false;
      document.body.innerHTML = "";
      stick = true;
      autoTop = 0;
    },
    setBackground: function (color) {
      document.documentElement.style.background = color;
      document.body.style.background = color;
    }
  };

  window.addEventListener("scroll", function () {
    // The user scrolled up: stop following the bottom until back there.
    stick = nearBottom() || scroller().scrollTop >= autoTop;
  });
  window.addEventListener("resize", function () {
    if (stick) toBottom();
  });
  function pictureSettled(e) {
    if (stick && e.target && e.target.tagName === "IMG") toBottom();
  }
  document.addEventListener("load", pictureSettled, true);
  document.addEventListener("error", pictureSettled, true);

  // Keys: only copy, select all and the modifier keys themselves reach the browser.
  document.addEventListener("keydown", function (e) {
    if (e.keyCode >= 16 && e.keyCode <= 18) return;
    if (e.ctrlKey && (e.keyCode === 67 || e.keyCode === 65)) return;
    e.preventDefault();
    e.stopPropagation();
  }, true);

  // A press on a picture tells the view which picture it was; the view cancels
  // the navigation.
  document.addEventListener("mousedown", function (e) {
    var t = e.target;
    if (t && t.tagName === "IMG" && t.hasAttribute("data-pic"))
      window.location.href = "qem://click/" + encodeURIComponent(t.getAttribute("data-pic"));
  }, true);
})();
