// The page side of the program's bridge. Runs before the page's own scripts; the program fills in
// the transport and the per-run key.
(function () {
  "use strict";
  if (window.__PELLMORANE__) return;
  var KEY = "__PM_KEY__";
  var TRANSPORT = "__PM_TRANSPORT__";
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var channels = new Map();
  var closeHandlers = new Map();
  var send;
  var pieces = [];
  // The channels named by the arguments being written, so a refused call can drop them.
  var carried = null;

  // How the program starts a reply with a value; the rest of a long one's first piece is the value's start.
  var VALUE_HEAD = /^\{"kind":"reply","id":(\d+),"ok":true,"value":/;

  function receive(text) {
    // A long message comes in pieces, each led by U+0001 but the last.
    if (text.charCodeAt(0) === 1) {
      if (!pieces.length) showHead(text.slice(1));
      pieces.push(text.slice(1));
      return;
    }
    if (pieces.length) { pieces.push(text); text = pieces.join(""); pieces = []; }
    // A channel's text message, unframed: U+0002, the channel, the index, then the text itself.
    if (text.charCodeAt(0) === 2) {
      var comma = text.indexOf(",");
      var after = text.indexOf(",", comma + 1);
      deliver(Number(text.slice(1, comma)), Number(text.slice(comma + 1, after)), text.slice(after + 1));
      return;
    }
    var message;
    try { message = JSON.parse(text); } catch (e) { console.error("bridge: bad message", e); return; }
    if (message.kind === "reply") {
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok) call.resolve(message.value);
      else {
        // A refused call may never have reached the code that would end its channels.
        call.channels.forEach(function (id) { channels.delete(id); });
        call.reject(message.error);
      }
    } else if (message.kind === "event") {
      var handlers = listeners.get(message.event);
      if (!handlers) return;
      Array.from(handlers.entries()).forEach(function (entry) {
        try { entry[1]({ event: message.event, id: entry[0], payload: message.payload }); }
        catch (e) { console.error(e); }
      });
    } else if (message.kind === "channel") {
      deliver(message.id, message.index, message.message);
    } else if (message.kind === "channel-end") {
      // The program is done with the channel: it goes once the messages still on their way are delivered.
      var ending = channels.get(message.id);
      if (!ending) return;
      ending.end = message.count;
      endChannel(message.id, ending);
    } else if (message.kind === "close-requested") {
      runCloseRequested();
    }
  }

  function deliver(id, index, message) {
    var channel = channels.get(id);
    if (!channel) return;
    // Messages sent from several threads may overtake each other: deliver by index.
    channel.buffer.set(index, message);
    while (channel.buffer.has(channel.next)) {
      var value = channel.buffer.get(channel.next);
      channel.buffer.delete(channel.next);
      channel.next += 1;
      try { channel.onmessage(value); } catch (e) { console.error(e); }
    }
    endChannel(id, channel);
  }

  // A call that asked for it hears the start of its long value before the whole arrives.
  function showHead(piece) {
    var match = VALUE_HEAD.exec(piece);
    var call = match && pending.get(Number(match[1]));
    if (!call || !call.onHead) return;
    try { call.onHead(piece.slice(match[0].length)); } catch (e) { console.error(e); }
  }

  function endChannel(id, channel) {
    if (channel.end !== null && channel.next >= channel.end && channels.get(id) === channel) channels.delete(id);
  }

  function invoke(cmd, args, onHead) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      var named = [];
      carried = named;
      try {
        text = JSON.stringify({ kind: "invoke", id: id, cmd: String(cmd), args: args === undefined ? {} : args, key: KEY });
      } catch (e) { reject(String(e)); return; }
      finally { carried = null; }
      pending.set(id, { resolve: resolve, reject: reject, channels: named, onHead: typeof onHead === "function" ? onHead : null });
      send(text);
    });
  }

  function Channel(onmessage) {
    this.id = nextId++;
    this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
    channels.set(this.id, { next: 0, end: null, buffer: new Map(), onmessage: this.onmessage });
  }
  Channel.prototype.toJSON = function () {
    if (carried) carried.push(this.id);
    return "__CHANNEL__:" + this.id;
  };
  // Drops the channel now; the program's further sends to it fail, which stops the work behind them.
  Channel.prototype.close = function () {
    if (!channels.delete(this.id)) return;
    invoke("plugin:channel|close", { id: this.id }).catch(function () {});
  };

  function listen(event, handler) {
    var id = nextId++;
    var handlers = listeners.get(event);
    if (!handlers) { handlers = new Map(); listeners.set(event, handlers); }
    handlers.set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      return function unlisten() {
        var current = listeners.get(event);
        if (current && current.delete(id)) {
          invoke("plugin:event|unlisten", { event: event, eventId: id }).catch(function () {});
        }
      };
    }, function (error) { handlers.delete(id); throw error; });
  }

  function onCloseRequested(handler) {
    var id = nextId++;
    closeHandlers.set(id, handler);
    return Promise.resolve(function () { closeHandlers.delete(id); });
  }

  function runCloseRequested() {
    var prevented = false;
    var event = { preventDefault: function () { prevented = true; } };
    var results = Array.from(closeHandlers.values()).map(function (h) {
      try { return Promise.resolve(h(event)); } catch (e) { console.error(e); return Promise.resolve(); }
    });
    Promise.all(results).then(function () {
      if (!prevented) invoke("plugin:window|destroy", {}).catch(function () {});
    });
  }

  if (TRANSPORT === "webkit") {
    var handler = window.webkit.messageHandlers.pellmorane;
    send = function (text) { handler.postMessage(text); };
    Object.defineProperty(window, "__PELLMORANE_RECEIVE__", { value: receive, writable: false, configurable: false });
  } else {
    var queue = [];
    var socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/__pellmorane/ws");
    var open = false;
    socket.onopen = function () { open = true; queue.splice(0).forEach(function (t) { socket.send(t); }); };
    socket.onmessage = function (e) { receive(e.data); };
    socket.onclose = function () {
      var wasOpen = open;
      open = false;
      pending.forEach(function (call) { call.reject("bridge closed"); });
      pending.clear();
      // The program drops a page that fell too far behind in reading; while it still answers, the page
      // loads again, as after a reload. A program that is gone answers nothing and the page stays.
      if (wasOpen) {
        fetch("/__pellmorane/bridge.js", { method: "HEAD", cache: "no-store" }).then(function (r) {
          if (r.ok) location.reload();
        }, function () {});
      }
    };
    send = function (text) { if (open) socket.send(text); else queue.push(text); };
  }

  var bridge = Object.freeze({
    invoke: invoke,
    listen: listen,
    Channel: Channel,
    window: Object.freeze({ label: "main", onCloseRequested: onCloseRequested }),
  });
  Object.defineProperty(window, "__PELLMORANE__", { value: bridge, writable: false, configurable: false });
})();
