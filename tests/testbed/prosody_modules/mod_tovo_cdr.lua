-- Keeps every call-detail record that reaches the server: each iq holding a
-- "query" of the service's "/cdr" namespace (the option "tovo_cdr_namespace")
-- sent to the server or to the sender's own account is written as one line
-- to the file named by "tovo_cdr_log": the server's time in milliseconds,
-- the sender's full JID and the stanza as sent. A get or set is answered
-- with a result that holds the query it answers; a result or an error gets
-- no answer. Iqs to other users' addresses pass on untouched.
local st = require "util.stanza";
local now = require "util.time".now;

local ns = module:get_option_string("tovo_cdr_namespace");
local path = module:get_option_string("tovo_cdr_log");

local function record(event)
	local stanza, origin = event.stanza, event.origin;
	local f = path and io.open(path, "a");
	if f then
		local text = tostring(stanza):gsub("[\r\n]", " ");
		f:write(string.format("%d %s %s\n", math.floor(now() * 1000),
			origin.full_jid or stanza.attr.from or "-", text));
		f:close();
	else
		module:log("error", "cannot write the call-detail records to %s", tostring(path));
	end
	local kind = stanza.attr.type;
	if kind == "get" or kind == "set" then
		origin.send(st.reply(stanza):add_child(st.clone(stanza.tags[1])));
	end
	return true;
end

if ns then
	module:hook("iq/self/" .. ns .. ":query", record, 10);
	module:hook("iq/host/" .. ns .. ":query", record, 10);
else
	module:log("error", "tovo_cdr_namespace is not set");
end
