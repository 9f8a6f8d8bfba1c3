-- Runs one plug-in in a headless Ardour session, prints what the meters and the controls show and
-- saves the session for ardour_reopen.lua.
--
--   ardour7-lua ardour_session.lua SESSION_FOLDER FORMAT PLUGIN_ID
--
-- FORMAT is VST3 or LV2; PLUGIN_ID is the VST3 class id (32 hex digits, as in Ardour's scan cache)
-- or the LV2 URI. The Dummy backend feeds -18 dBFS sines of fixed frequencies into a stereo track
-- that monitors its input; the plug-in is the track's first processor. Every result line starts
-- with "VARLOMO"; the exit status of the tool does not tell whether the script succeeded, so the
-- caller judges the printed lines, and a missing "VARLOMO DONE" means the script stopped early.

local folder, format, plugin_id = arg[1], arg[2], arg[3]

local function fail (message)
	print ("VARLOMO ERROR " .. message)
	error (message)
end

if not folder or not format or not plugin_id then
	fail ("usage: ardour_session.lua SESSION_FOLDER FORMAT PLUGIN_ID")
end

local plugin_type = ({ VST3 = ARDOUR.PluginType.VST3, LV2 = ARDOUR.PluginType.LV2 })[format]
if not plugin_type then fail ("unknown format " .. format) end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
if backend:isnil () then fail ("no Dummy backend") end
-- The backend's plain "Sine Wave" draws a new frequency for every port in every run, anywhere from
-- about 20 Hz up: the plug-in's two 20 Hz high-passes then take up to 6 dB off a channel, so the
-- level after the plug-in changed from run to run although the plug-in did nothing wrong. This
-- signal has fixed frequencies (about 397 Hz on the first capture port and 500 Hz on the second),
-- well inside the pass band, so the level after the plug-in is the chain's gain alone. The backend
-- accepts any name and plays silence for one it does not know, which the input level shows.
backend:set_device_name ("Sine Wave 1K, 1/3 Oct")

create_session (folder, "varlomo", 48000)
if not Session then fail ("no session") end

local tracks = Session:new_audio_track (2, 2, nil, 1, "Varlomo " .. format,
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()
if track:isnil () then fail ("no track") end
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local processor = ARDOUR.LuaAPI.new_plugin (Session, plugin_id, plugin_type, "")
if processor:isnil () then fail ("cannot create the " .. format .. " plug-in " .. plugin_id) end
if track:add_processor_by_index (processor, 0, nil, true) ~= 0 then fail ("cannot insert the plug-in") end

print ("VARLOMO PLUGIN " .. processor:to_insert ():plugin (0):name ())

-- The plug-in's automatable controls as Ardour lists them (VST3 parameters, or LV2 patch
-- properties after JUCE's own control ports), found by the names a user sees.
local controls = {}
local automatable = processor:to_automatable ()
for parameter in automatable:all_automatable_params ():iter () do
	local control = automatable:automation_control (parameter, false)
	if not control:isnil () then
		local label = control:desc ().label
		print ("VARLOMO PARAM " .. label)
		controls[label] = control
	end
end

-- Ardour's own reading of each control, as its generic controls and automation lanes show it.
local function print_values (situation)
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () then
			print (string.format ("VARLOMO VALUE %s %s=%.4f", situation, control:desc ().label, control:get_value ()))
		end
	end
end

print_values ("inserted")
for preset in processor:to_insert ():plugin (0):get_info ():get_presets (false):iter () do
	print ("VARLOMO PRESET " .. preset.label)
end

local function set_control (label, value)
	local control = controls[label]
	if not control then fail ("no control named " .. label) end
	control:set_value (value, PBD.GroupControlDisposition.NoGroup)
end

local function roll_for (seconds)
	ARDOUR.LuaAPI.usleep (math.floor (seconds * 1000000))
end

-- The highest peak of each channel in dBFS over a window that starts once the signal has settled.
local function measure (settle_seconds, window_seconds)
	roll_for (settle_seconds)
	local meter = track:peak_meter ()
	meter:reset_max ()
	roll_for (window_seconds)
	local left = meter:meter_level (0, ARDOUR.MeterType.MeterMaxPeak)
	local right = meter:meter_level (1, ARDOUR.MeterType.MeterMaxPeak)
	return string.format ("%.4f %.4f", left, right)
end

Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)

-- The input, metered ahead of every processor.
track:set_meter_point (ARDOUR.MeterPoint.MeterInput, false)
print ("VARLOMO LEVEL input " .. measure (0.5, 1.0))

-- After the plug-in at its defaults, once any start-up fade has finished.
track:set_meter_point (ARDOUR.MeterPoint.MeterPostFader, false)
print ("VARLOMO LEVEL power_on " .. measure (2.0, 1.0))
print ("VARLOMO ROLLING " .. tostring (Session:transport_rolling ()))
print ("VARLOMO LATENCY default " .. tostring (processor:signal_latency ()))

-- A control change from the host reaches the plug-in's audio thread: Ultra Mode changes the
-- latency that the plug-in reports back.
set_control ("Ultra Mode", 1)
roll_for (0.5)
print ("VARLOMO LATENCY ultra " .. tostring (processor:signal_latency ()))
set_control ("Ultra Mode", 0)

-- With the Power Switch off the plug-in passes the input through.
set_control ("Power Switch", 0)
print ("VARLOMO LEVEL power_off " .. measure (0.5, 1.0))

set_control ("Power Switch", 1)

-- A change made by the plug-in itself: a preset restores Bias 2.5 in the plug-in's own state
-- while Ardour's control holds the 0.5 set last from the host. Only for the LV2: headless Ardour
-- 7.3 does not return from loading a VST3 preset: the script stops there until the time-out.
if format == "LV2" then
	local plugin = processor:to_insert ():plugin (0)
	set_control ("Bias", 2.5)
	roll_for (0.2)
	local preset = plugin:save_preset ("host test")
	set_control ("Bias", 0.5)
	roll_for (0.2)
	print ("VARLOMO PRESET LOADED " .. tostring (plugin:load_preset (preset)))
	roll_for (0.5)
	print_values ("preset")
end

-- The session is saved with Ultra Mode on; the caller opens it again (ardour_reopen.lua).
set_control ("Ultra Mode", 1)
roll_for (0.5)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("VARLOMO DONE")
