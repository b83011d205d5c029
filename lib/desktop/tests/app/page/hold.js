// A blocking script in the head: nothing of this document can paint for three seconds, so
// what the window shows meanwhile is the framework's own background.
'use strict';
const until = Date.now() + 3000;
while (Date.now() < until) { /* hold the parser */ }
