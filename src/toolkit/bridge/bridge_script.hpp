#pragma once

#include <string_view>

namespace toolkit {

// Defines window.__bridge.invoke(command, args): a promise resolved with the plug-in's answer or rejected
// with the error text. Called with the message-handler name and the web view's token. It is captured at
// document start, before any page script runs, so that the page cannot swap the handler under it.
inline constexpr std::string_view bridge_script_source = R"js(
(function (handlerName, token) {
    'use strict';
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers ? handlers[handlerName] : undefined;
    const post = handler ? handler.postMessage.bind(handler) : undefined;
    const parse = JSON.parse;
    const stringify = JSON.stringify;

    function describe(error) {
        if (typeof error === 'string') {
            return error;
        }
        if (error && typeof error.message === 'string') {
            return error.message;
        }
        return String(error);
    }

    function invoke(command, args) {
        return new Promise(function (resolve, reject) {
            if (!post) {
                reject('the command bridge is not available in this frame');
                return;
            }
            let text;
            try {
                text = stringify({ token: token, command: command, args: args === undefined ? {} : args });
            } catch (error) {
                reject('the arguments cannot be sent: ' + describe(error));
                return;
            }
            post(text).then(function (answer) {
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
            }, function (error) {
                reject(describe(error));
            });
        });
    }

    Object.defineProperty(window, '__bridge', {
        value: Object.freeze({ invoke: invoke }),
        writable: false,
        configurable: false,
        enumerable: false,
    });
})
)js";

} // namespace toolkit
