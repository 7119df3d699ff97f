#pragma once

#include <string_view>

namespace toolkit {

// Defines window.__bridge.invoke(command, args): a promise resolved with the plug-in's answer or rejected
// with the error text. Called with the message-handler name and the message head, which carries the web
// view's token.
//
// It runs at document start, before any page script, and keeps the page from learning the token: everything
// it relies on later is captured now (the handler, JSON, Promise and its then, Reflect.apply), and the token
// only ever sits in a primitive string. No object that holds it is handed to anything the page can hook:
// JSON.stringify would ask such an object, up its prototype chain, for a toJSON the page may have defined.
inline constexpr std::string_view bridge_script_source = R"js(
(function (handlerName, head) {
    'use strict';
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers ? handlers[handlerName] : undefined;
    const post = handler ? handler.postMessage.bind(handler) : undefined;
    const parse = JSON.parse;
    const stringify = JSON.stringify;
    const PromiseOf = Promise;
    const then = Promise.prototype.then;
    const apply = Reflect.apply;
    const freeze = Object.freeze;

    function describe(error) {
        if (typeof error === 'string') {
            return error;
        }
        try {
            if (error && typeof error.message === 'string') {
                return error.message;
            }
            return '' + error;
        } catch (ignored) {
            return 'unknown error';
        }
    }

    function settle(answer, resolve, reject) {
        let envelope;
        try {
            envelope = parse(answer);
        } catch (error) {
            reject('the answer is not JSON: ' + describe(error));
            return;
        }
        if (envelope && envelope.ok === true) {
            resolve(envelope.value);
        } else {
            reject(envelope && typeof envelope.error === 'string' ? envelope.error : 'malformed answer');
        }
    }

    function invoke(command, args) {
        return new PromiseOf(function (resolve, reject) {
            if (!post) {
                reject('the command bridge is not available in this frame');
                return;
            }
            let commandText;
            let argsText;
            try {
                commandText = stringify(command);
                argsText = args === undefined ? '{}' : stringify(args);
            } catch (error) {
                reject('the arguments cannot be sent: ' + describe(error));
                return;
            }
            if (typeof commandText !== 'string' || typeof argsText !== 'string') {
                reject('the arguments cannot be sent: they have no JSON form');
                return;
            }
            const answered = post(head + commandText + '}\n' + argsText);
            apply(then, answered, [function (answer) {
                settle(answer, resolve, reject);
            }, function (error) {
                reject(describe(error));
            }]);
        });
    }

    Object.defineProperty(window, '__bridge', {
        value: freeze({ invoke: invoke }),
        writable: false,
        configurable: false,
        enumerable: false,
    });
})
)js";

} // namespace toolkit
