// What the shell runs in the relay's world of one view to hand that view's document its token:
// true when the relay there chose the name it is handed under, and took it. The shell replaces
// __NAME__ and __TOKEN__ with JSON strings.
(function () {
  var take = Object.getOwnPropertyDescriptor(window, 'tarnTakeToken');
  return !!take && typeof take.value === 'function' && take.value(__NAME__, __TOKEN__) === true;
})()
