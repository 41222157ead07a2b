-- Advertises the service's meta-contacts feature to service discovery, as
-- the service's own servers do; the desktop client looks for it among the
-- server's features. The feature text is the option
-- "tovo_metacontacts_feature" (the test bed writes the client's own).
local feature = module:get_option_string("tovo_metacontacts_feature");
if feature then
	module:add_feature(feature);
else
	module:log("error", "tovo_metacontacts_feature is not set");
end
