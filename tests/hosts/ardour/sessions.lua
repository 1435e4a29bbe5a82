-- Run by ardour7-lua (headless Ardour, its "None (Dummy)" backend):
--
--   ardour7-lua sessions.lua create PLAN
--     makes one session per entry of PLAN (a Lua file returning a table, see
--     ardour_checks.py plan): a stereo track with the plug-in, the controls
--     set and the automation drawn, saved and closed.
--   ardour7-lua sessions.lua inspect PLAN
--     reopens each session and prints, tab-separated, what Ardour shows:
--       inspect NAME block FRAMES
--       inspect NAME plugin instances N natural-in N natural-out N
--       inspect NAME value LABEL VALUE
--       inspect NAME automation LABEL STATE VALUE-AT-PROBE-1 VALUE-AT-PROBE-2
--
-- Errors end the script with a message starting "FAIL:".

local command, plan_file = arg[1], arg[2]
local plan = dofile(plan_file)

local function fail (message)
	print ("FAIL: " .. message)
	error (message)
end

local plugin_type = ({ LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 })[plan.format]

-- The plug-in's controls by the label Ardour shows: the LV2 plug-in's control
-- ports and the VST3 plug-in's parameters alike.
local function controls (insert)
	local found = {}
	local automatable = insert:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () then
			found[control:desc ().label] = control
		end
	end
	return found
end

local function the_track ()
	for route in Session:get_routes ():iter () do
		if not route:to_track ():isnil () then
			return route:to_track ()
		end
	end
	fail ("no track in session " .. Session:name ())
end

local function create (entry)
	if not create_session (entry.dir, entry.name, plan.rate) then
		fail ("cannot create session " .. entry.dir)
	end
	local track = Session:new_audio_track (2, 2, nil, 1, "Tape", ARDOUR.PresentationInfo.max_order,
	                                       ARDOUR.TrackMode.Normal, true):front ()
	-- As Ardour's own dialog makes new tracks.
	track:set_strict_io (true)

	local processor = ARDOUR.LuaAPI.new_plugin (Session, plan.plugin, plugin_type, "")
	if processor:isnil () then
		fail (plan.format .. " plug-in " .. plan.plugin .. " not found")
	end
	if track:add_processor_by_index (processor, 0, nil, true) ~= 0 then
		fail ("cannot add the plug-in to the track in " .. entry.name)
	end

	local by_label = controls (processor:to_plugininsert ())
	for label, value in pairs (entry.set) do
		local control = by_label[label] or fail ("no control labelled " .. label)
		control:set_value (value, PBD.GroupControlDisposition.NoGroup)
	end
	for label, points in pairs (entry.automate or {}) do
		local control = by_label[label] or fail ("no control labelled " .. label)
		local list = control:alist ()
		-- A step, held until the next point: a line between two points would
		-- ramp through the responses in between.
		if not list:set_interpolation (Evoral.InterpolationStyle.Discrete) then
			fail ("the automation of " .. label .. " cannot be a step")
		end
		for _, point in ipairs (points) do
			list:add (Temporal.timepos_t (point[1]), point[2], false, false)
		end
		control:set_automation_state (ARDOUR.AutoState.Play)
	end

	-- Ardour hands an LV2 plug-in its new values in its next run() and saves
	-- whatever state the plug-in reports: as when a user sets a knob and
	-- saves later, let the engine run a few cycles first.
	if not ARDOUR.LuaAPI.wait_for_process_callback (8, 5000) then
		fail ("the engine does not run")
	end
	Session:save_state ("", false, false, false, false, false)
	close_session ()
end

local function inspect (entry)
	if not load_session (entry.dir, entry.name) then
		fail ("cannot reopen session " .. entry.dir)
	end
	local function emit (...)
		print (table.concat ({ "inspect", entry.name, ... }, "\t"))
	end
	emit ("block", tostring (Session:get_block_size ()))

	local insert = the_track ():nth_plugin (0)
	if insert:isnil () then
		fail ("no plug-in on the track of " .. entry.name)
	end
	insert = insert:to_plugininsert ()
	emit ("plugin", "instances", tostring (insert:get_count ()),
	      "natural-in", tostring (insert:natural_input_streams ():n_audio ()),
	      "natural-out", tostring (insert:natural_output_streams ():n_audio ()))

	for label, control in pairs (controls (insert)) do
		emit ("value", label, string.format ("%.9g", control:get_value ()))
		local list = control:alist ()
		if entry.probe and not list:isnil () and list:events ():size () > 0 then
			local state = control:automation_state () == ARDOUR.AutoState.Play and "Play" or "not-playing"
			emit ("automation", label, state,
			      string.format ("%.9g", list:eval (Temporal.timepos_t (entry.probe[1]))),
			      string.format ("%.9g", list:eval (Temporal.timepos_t (entry.probe[2]))))
		end
	end
	close_session ()
end

AudioEngine:set_backend ("None (Dummy)", "", "")
if command == "create" then
	AudioEngine:set_buffer_size (plan.block)
	for _, entry in ipairs (plan.sessions) do
		create (entry)
	end
elseif command == "inspect" then
	-- No buffer size set here: the block size reported is the one
	-- ardour7-export, which sets none either, runs the sessions with.
	for _, entry in ipairs (plan.sessions) do
		inspect (entry)
	end
else
	fail ("usage: sessions.lua create|inspect PLAN")
end
print ("done: " .. command)
