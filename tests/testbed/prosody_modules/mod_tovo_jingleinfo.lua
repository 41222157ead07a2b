-- Answers the clients' relay and STUN queries as the service's own servers
-- do: the public jingle-info namespace (STUN servers, a relay token and the
-- relay hosts) and the service's variant (one record per relay with its
-- ports and long-term credentials). The servers are the test bed's coturn,
-- read at a query from the KEY=VALUE file named by the option
-- "tovo_relay_env" (coturn.sh's coturn.env), so the relay may start after
-- Prosody. Without that file the queries get "service-unavailable", as from
-- a server that has no relay.
-- How both queries are answered can be switched by the file named by
-- "tovo_jingleinfo_mode_file", read at a query: "silent" (no answer at
-- all), "error" (service-unavailable at once), "late <seconds>" (the answer,
-- that much later), "env <path>" (the answer at once, with the relay of
-- that KEY=VALUE file), "push <resource>" (when that resource asks the
-- public query: the answer as without a mode, then a push of the public
-- jingle-info from the server to it); anything else, or no file: the
-- answer at once.
local st = require "util.stanza";
local timer = require "util.timer";
local lfs = require "lfs";

local public_ns = "legacy:jingleinfo";
local service_ns = module:get_option_string("tovo_jingleinfo_namespace");
local env_path = module:get_option_string("tovo_relay_env");
local mode_path = module:get_option_string("tovo_jingleinfo_mode_file");

-- The file at |path| as read last (nil without one): its lines, and what
-- is made of them once (see read_env), read again only when the file
-- changed. While nothing changes a query costs a stat of each file and
-- makes no garbage, as a server's own configuration would cost nothing;
-- the server's garbage collection then seldom pauses inside a query. A file
-- changed within the last two seconds is read each time, since a second
-- change in the same second leaves its modification time as it was.
local cache = {};
local attr = {};  -- Filled by each stat.
local function read_file(path)
	if not lfs.attributes(path, attr) then cache[path] = nil; return nil; end
	local entry = cache[path];
	if entry and entry.modification == attr.modification and entry.size == attr.size
			and entry.ino == attr.ino and entry.change == attr.change
			and os.time() - attr.modification >= 2 then
		return entry;
	end
	local f = io.open(path, "r");
	if not f then cache[path] = nil; return nil; end
	local lines = {};
	for line in f:lines() do lines[#lines + 1] = line; end
	f:close();
	entry = { modification = attr.modification, size = attr.size, ino = attr.ino,
		change = attr.change, lines = lines };
	cache[path] = entry;
	return entry;
end

local function read_mode()
	if not mode_path then return ""; end
	local entry = read_file(mode_path);
	return entry and entry.lines[1] or "";
end

-- The relay to hand out, as an env table and a host: the env file of the
-- mode "env <path>", else the configured one. A COTURN_HOST of several
-- names separated by spaces hands out the next one at each query.
local env_paths = {};  -- Mode line -> its env file's path.
local queries = 0;
local function read_env(mode)
	local path = env_paths[mode];
	if not path then
		path = mode:match("^env (.+)$") or env_path;
		if not path then return nil; end
		env_paths[mode] = path;
	end
	local entry = read_file(path);
	if not entry then return nil; end
	if not entry.env then
		local env = {};
		for _, line in ipairs(entry.lines) do
			local k, v = line:match("^([%w_]+)=(.*)$");
			if k then env[k] = v; end
		end
		if not env.COTURN_HOST or not env.COTURN_PORT then return nil; end
		local hosts = {};
		for host in env.COTURN_HOST:gmatch("%S+") do hosts[#hosts + 1] = host; end
		entry.env, entry.hosts = env, hosts;
	end
	queries = queries + 1;
	return entry.env, entry.hosts[(queries - 1) % #entry.hosts + 1];
end

local function unavailable(event)
	event.origin.send(st.error_reply(event.stanza, "cancel", "service-unavailable"));
	return true;
end

-- Answers |event| with what |build| makes of the relay's env, as the mode
-- file says.
local function answer(event, build)
	local mode = read_mode();
	if mode == "silent" then return true; end
	if mode == "error" then return unavailable(event); end
	local env, host = read_env(mode);
	if not env then return unavailable(event); end
	local reply = build(env, host);
	local delay = tonumber(mode:match("^late (%d+)$") or "");
	if delay then
		local origin = event.origin;
		timer.add_task(delay, function() origin.send(reply); end);
	else
		event.origin.send(reply);
	end
	return true;
end

-- A push of the public jingle-info from the server itself to the resource
-- that sent |event|, naming a STUN server that no answer hands out.
local function push(event)
	event.origin.send(st.iq({ type = "set", id = "tovo-jingleinfo-push",
			from = module.host, to = event.stanza.attr.from })
		:tag("query", { xmlns = public_ns })
		:tag("stun"):tag("server", { host = "192.0.2.1", udp = "3478" }):up():up());
end

module:hook("iq-get/self/" .. public_ns .. ":query", function(event)
	local answered = answer(event, function(env, host)
		return st.reply(event.stanza):tag("query", { xmlns = public_ns })
			:tag("stun"):tag("server", { host = host, udp = env.COTURN_PORT }):up():up()
			:tag("relay"):tag("token"):text("tovo-test-token"):up()
			:tag("server", { host = host, udp = env.COTURN_PORT }):up():up();
	end);
	local pushed_to = read_mode():match("^push (.+)$");
	if pushed_to and (event.stanza.attr.from or ""):match("/(.*)$") == pushed_to then
		push(event);
	end
	return answered;
end);

if service_ns then
	module:hook("iq-get/self/" .. service_ns .. ":query", function(event)
		return answer(event, function(env, host)
			return st.reply(event.stanza):tag("query", { xmlns = service_ns })
				:tag("stun"):tag("server", { host = host, udp = env.COTURN_PORT }):up():up()
				:tag("relay"):tag("server", {
					host = host, udp = env.COTURN_PORT, tcp = env.COTURN_PORT,
					username = env.COTURN_USER, password = env.COTURN_PASSWORD,
					magic_cookie = env.COTURN_MAGIC_COOKIE, realm = env.COTURN_REALM,
				}):up():up();
		end);
	end);
else
	module:log("error", "tovo_jingleinfo_namespace is not set");
end
